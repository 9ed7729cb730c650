#include "parallel_for.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ts1::parallel_for;

// Every index runs exactly once, whatever the number of threads against the
// number of indices (none, fewer, as many, more).
TEST(ParallelFor, RunsEveryIndexOnce) {
    for (const std::size_t n : {0u, 1u, 2u, 7u, 64u, 1000u}) {
        for (const int threads : {-3, 0, 1, 2, 5, 16, 200}) {
            std::vector<std::atomic<int>> runs(n);
            std::mutex ids_mutex;
            std::set<std::thread::id> ids;
            parallel_for(n, threads, [&](std::size_t i) {
                runs[i].fetch_add(1);
                const std::lock_guard lock(ids_mutex);
                ids.insert(std::this_thread::get_id());
            });
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << i << " of " << n << ", " << threads;
            // Never more threads than asked for, nor than indices.
            EXPECT_LE(ids.size(), std::max<std::size_t>(1, std::min<std::size_t>(n, std::max(threads, 1))));
        }
    }
}

// The calls run side by side: two calls that each wait for the other finish
// only when they run at once.
TEST(ParallelFor, CallsRunSideBySide) {
    std::atomic<int> arrived{0};
    std::atomic<bool> met{true};
    parallel_for(2, 2, [&](std::size_t) {
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived.load() < 2) {
            if (std::chrono::steady_clock::now() > until) {
                met = false;
                return;
            }
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(met.load());
}

// Of several calls that throw, the caller gets the lowest index's exception,
// also when a higher one threw first; every other call still ran.
TEST(ParallelFor, RethrowsTheLowestFailingIndex) {
    for (const int threads : {1, 3, 8}) {
        std::vector<std::atomic<int>> runs(40);
        try {
            parallel_for(runs.size(), threads, [&](std::size_t i) {
                runs[i].fetch_add(1);
                if (i == 3) {
                    // Late, so that the higher indices throw before it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    throw std::runtime_error("index 3");
                }
                if (i == 17 || i == 39) throw std::runtime_error("index " + std::to_string(i));
            });
            ADD_FAILURE() << "nothing thrown with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "index 3") << threads << " threads";
        }
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }
}

// When no helper thread can be started (a user allowed one thread, the
// process's own), all the work runs on the calling thread; when some can,
// they share it.
TEST(ParallelFor, ThreadsThatCannotStartLeaveTheirWorkToTheCaller) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run as a user with a thread limit";
    for (const rlim_t allowed : {1, 2, 3}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto uid = static_cast<uid_t>(4000000 + ::getpid() % 1000000);
            const rlimit limit{allowed, allowed};
            if (::setgid(uid) != 0 || ::setuid(uid) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(3);
            std::vector<std::atomic<int>> runs(100);
            std::mutex ids_mutex;
            std::set<std::thread::id> ids;
            try {
                parallel_for(runs.size(), 8, [&](std::size_t i) {
                    runs[i].fetch_add(1);
                    const std::lock_guard lock(ids_mutex);
                    ids.insert(std::this_thread::get_id());
                });
            } catch (...) {
                ::_exit(2);
            }
            for (const auto& r : runs) {
                if (r.load() != 1) ::_exit(1);
            }
            if (allowed == 1 && (ids.size() != 1 || *ids.begin() != std::this_thread::get_id())) ::_exit(4);
            ::_exit(ids.size() <= allowed ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "with " << allowed << " threads allowed";
    }
}

TEST(ParallelFor, PiecesForAtLeastTheLeastSizeAndAtMostTheThreads) {
    const struct {
        std::size_t size, least;
        int threads;
        std::size_t pieces;
    } cases[] = {
        {0, 100, 8, 1},      {99, 100, 8, 1},    {100, 100, 8, 1},  {250, 100, 8, 2},
        {10000, 100, 8, 8},  {10000, 100, 0, 1}, {10000, 100, -2, 1}, {10000, 0, 4, 4},
        {7, 1, 200, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ts1::pieces_for(c.size, c.least, c.threads), c.pieces) << c.size << " " << c.least << " " << c.threads;
    }
}

}  // namespace
