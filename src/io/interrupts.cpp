#include "testingshift1/io/interrupts.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <string>
#include <thread>
#include <vector>

namespace ts1::io {

namespace {

struct entry {
    long id;
    std::filesystem::path path;
    leftover_kind kind;
};

// The process's list of temporaries. It is never destroyed: the signal
// thread may still wait on its lock while the process exits.
struct leftover_list {
    std::recursive_mutex lock;  // recursive: a commit holds it and releases its temporaries
    std::vector<entry> entries;
    long next_id = 1;
};

leftover_list& list() {
    static leftover_list* const all = new leftover_list;
    return *all;
}

// The signals the tool takes: those it was not started ignoring. A signal
// ignored from the start (SIGHUP under nohup, SIGINT for a command a shell
// script puts in the background) stays ignored, as it would without this.
sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, sig);
    }
    return set;
}

// Removes the files of a folder (never what is below a subfolder, which
// none of the tool's temporary folders holds), then the folder.
void remove_folder(const std::filesystem::path& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            ::unlinkat(::dirfd(d), name.c_str(), 0);
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

void remove_entries(std::vector<entry>& entries) {
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        switch (e->kind) {
            case leftover_kind::file:
                ::unlink(e->path.c_str());
                break;
            case leftover_kind::folder:
                remove_folder(e->path);
                break;
            case leftover_kind::empty_folder:
                ::rmdir(e->path.c_str());
                break;
        }
    }
    entries.clear();
}

[[noreturn]] void take_signals(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) continue;
        // The lock is kept to the end: no commit starts after the cleanup.
        std::lock_guard hold(list().lock);
        remove_entries(list().entries);
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);  // only if the default action did not end the process
    }
}

}  // namespace

void watch_interrupts() {
    static const bool started = [] {
        const sigset_t set = interrupt_signals();
        if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
        try {
            std::thread(take_signals, set).detach();
        } catch (...) {
            // No thread: the signals keep their default action.
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            return false;
        }
        return true;
    }();
    (void)started;
}

leftover::leftover(std::filesystem::path path, leftover_kind kind) {
    std::lock_guard hold(list().lock);
    id_ = list().next_id++;
    list().entries.push_back({id_, std::move(path), kind});
}

leftover::~leftover() { release(); }

leftover::leftover(leftover&& other) noexcept : id_(other.id_) { other.id_ = 0; }

leftover& leftover::operator=(leftover&& other) noexcept {
    if (this != &other) {
        release();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void leftover::release() {
    if (id_ == 0) return;
    std::lock_guard hold(list().lock);
    auto& entries = list().entries;
    for (auto e = entries.begin(); e != entries.end(); ++e) {
        if (e->id == id_) {
            entries.erase(e);
            break;
        }
    }
    id_ = 0;
}

std::unique_lock<std::recursive_mutex> hold_interrupts() { return std::unique_lock(list().lock); }

}  // namespace ts1::io
