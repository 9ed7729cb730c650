// Releasing the GIL around work that needs no Python, safely at interpreter exit.
#pragma once

#include <Python.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ts1py {

// Whether the interpreter is shutting down and this thread is not the one
// shutting it down (the process's main thread). Such a thread that takes
// the GIL back is ended by the interpreter in the middle of its C++ frames,
// which aborts the process.
inline bool ended_by_interpreter_exit() {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_IsFinalizing() != 0;
#endif
    return finalizing && ::gettid() != ::getpid();
}

// Releases the GIL for as long as it lives. A daemon thread that finishes
// its work while the interpreter shuts down does not take the GIL back: it
// waits for the process to end, as the interpreter's own daemon threads do.
// One that is waiting for the GIL when the shutdown starts is ended by the
// interpreter with a forced unwinding of its stack, which must be let
// through: hence a destructor that may throw.
class without_gil {
public:
    without_gil() : state_(PyEval_SaveThread()) {}
    ~without_gil() noexcept(false) {
        if (ended_by_interpreter_exit()) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        PyEval_RestoreThread(state_);
    }
    without_gil(const without_gil&) = delete;
    without_gil& operator=(const without_gil&) = delete;

private:
    PyThreadState* state_;
};

// Takes the GIL for as long as it lives, on a thread that released it
// (within a without_gil). At interpreter exit a thread other than the main
// one waits for the process to end instead, as without_gil does.
class with_gil {
public:
    with_gil() {
        if (ended_by_interpreter_exit()) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        state_ = PyGILState_Ensure();
    }
    ~with_gil() { PyGILState_Release(state_); }
    with_gil(const with_gil&) = delete;
    with_gil& operator=(const with_gil&) = delete;

private:
    PyGILState_STATE state_;
};

}  // namespace ts1py
