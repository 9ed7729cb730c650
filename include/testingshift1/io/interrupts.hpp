// What an interrupted tool leaves behind: nothing of its own.
//
// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a scheduler's time limit, a closed
// terminal) are taken by one thread of the process, which removes every
// temporary file and folder the tool has registered, then lets the signal
// end the process with its default action, so that the shell sees how the
// tool ended (status 130, 143, 129) and a loop around it stops.
//
// The list of temporaries is one per process because signal dispositions
// are: the thread that takes the signals is started once by the tool entry,
// before any other thread, so that every later thread inherits the blocked
// signals and none of them is ever interrupted half-way through a write.
#pragma once

#include <filesystem>
#include <mutex>  // std::recursive_mutex, std::unique_lock

namespace ts1::io {

// Blocks the three signals in the calling thread and starts the thread that
// takes them. Called once, by the tool entry, before any other thread
// exists; later calls do nothing.
void watch_interrupts();

// What an interrupt removes, in the reverse order of registration.
enum class leftover_kind {
    file,         // a temporary file: unlinked
    folder,       // a temporary folder of files: its files, then the folder
    empty_folder  // a folder the tool created: removed only if empty
};

// A registered temporary; the registration ends with the object (when the
// temporary was committed or removed by the tool itself).
class leftover {
public:
    leftover() = default;
    leftover(std::filesystem::path path, leftover_kind kind);
    ~leftover();
    leftover(leftover&& other) noexcept;
    leftover& operator=(leftover&& other) noexcept;
    leftover(const leftover&) = delete;
    leftover& operator=(const leftover&) = delete;

    // Ends the registration now.
    void release();

private:
    long id_ = 0;
};

// Held while a set of files changes names: an interrupt then waits until
// the change is complete (or undone), so that it never comes between two
// steps of a commit.
std::unique_lock<std::recursive_mutex> hold_interrupts();

}  // namespace ts1::io
