// Work split over threads: f(i) for every i of [0, n) on this thread and a
// few helpers, each taking the next index not yet taken. The one way the
// library fans out (the weight reader's ranges and parts, ranged reads).
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace ts1 {

// How many pieces of at least `least` of `size` bytes to split work into for
// up to `threads` threads: at least 1, at most max(threads, 1).
std::size_t pieces_for(std::size_t size, std::size_t least, int threads);

// A callable f(i) borrowed for one call of parallel_for.
class index_task {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, index_task>)
    index_task(F& f)
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, std::size_t i) { (*static_cast<F*>(o))(i); }) {}

    void operator()(std::size_t i) const { call_(object_, i); }

private:
    void* object_;
    void (*call_)(void*, std::size_t);
};

// Runs f(i) for every i in [0, n) on this thread and up to threads - 1
// helper threads; returns once every call has returned. A helper that cannot
// be started leaves its share to the threads that did start (this one at
// least), so all the work is done either way. When calls throw, every other
// call still runs, and then the exception of the lowest such i is rethrown.
void parallel_for(std::size_t n, int threads, index_task f);

template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, index_task>)
void parallel_for(std::size_t n, int threads, F&& f) {
    parallel_for(n, threads, index_task(f));
}

}  // namespace ts1
