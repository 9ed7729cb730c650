// A preloaded library that counts the calls of expf in a process, how many
// of them had |x| >= 88 (NaN and the infinities included), and when each
// thread made its first and its last call, and prints them to standard
// error when the process ends:
//
//   LD_PRELOAD=libexpf_census.so testingShift1-scalar-exp
//   expf calls 12053290 special 4657939 threads 15 first_on_every_thread_ms 41.2 last_to_end_ms 3.9
//
// With the vector exponential off, every sigmoid of a run is one call of
// expf, so run-bench.sh reads from it the share of sigmoids whose sum
// reaches |z| >= 88, and the fixed costs of a run: from the library's load
// (as the process starts) to the moment the last of the scoring threads
// began its first sigmoid, and from the last sigmoid of any thread to the
// process's end. A thread's last call is taken every 1024 calls, so that
// reading the clock costs little: the last call is known to that many calls.
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

constexpr std::uint64_t clock_every = 1024;  // calls between two readings of the clock

struct totals {
    std::mutex mu;
    std::int64_t loaded = now_ns();
    std::uint64_t calls = 0;
    std::uint64_t special = 0;
    int threads = 0;
    std::int64_t latest_first = 0;
    std::int64_t latest_last = 0;

    ~totals() {
        const std::int64_t end = now_ns();
        const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
        std::fprintf(stderr,
                     "expf calls %llu special %llu threads %d first_on_every_thread_ms %.1f last_to_end_ms %.1f\n",
                     static_cast<unsigned long long>(calls), static_cast<unsigned long long>(special), threads,
                     threads > 0 ? ms(latest_first - loaded) : 0.0, threads > 0 ? ms(end - latest_last) : 0.0);
    }
};

// Constructed when the library is loaded, before any thread of the program:
// it outlives them all, and the main thread's own counts (destroyed before
// any static object) are added before it prints.
totals all;

struct thread_counts {
    std::uint64_t calls = 0;
    std::uint64_t special = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;

    ~thread_counts() {
        if (calls == 0) return;
        const std::lock_guard<std::mutex> lock(all.mu);
        all.calls += calls;
        all.special += special;
        ++all.threads;
        all.latest_first = std::max(all.latest_first, first);
        all.latest_last = std::max(all.latest_last, last);
    }
};

using expf_type = float (*)(float);

expf_type next_expf() {
    static const auto f = reinterpret_cast<expf_type>(dlsym(RTLD_NEXT, "expf"));
    return f;
}

}  // namespace

extern "C" float expf(float x) {
    thread_local thread_counts c;
    if (c.calls++ % clock_every == 0) {
        c.last = now_ns();
        if (c.calls == 1) c.first = c.last;
    }
    if (!(std::fabs(x) < 88.0f)) ++c.special;
    return next_expf()(x);
}
