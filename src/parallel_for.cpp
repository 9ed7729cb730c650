/*
 * Spreads indexed calls over the calling thread and its helpers through one shared atomic counter.
 * parallel_for keeps the queue on its own stack, and every participating thread drains it. A
 * failure is rethrown only after the helpers have been joined.
 */
#include "parallel_for.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ts1 {

std::size_t pieces_for(std::size_t size, std::size_t least, int threads) {
    // Rounds down, so size 10 with least 4 gives 2 pieces; size 3 gives 0, raised to 1 below.
    const std::size_t most = size / std::max<std::size_t>(least, 1);
    return std::clamp<std::size_t>(most, 1, static_cast<std::size_t>(std::max(threads, 1)));
}

namespace {

// The indices of one parallel_for and the lowest one whose call threw.
class index_queue {
public:
    index_queue(std::size_t n, index_task f) : n_(n), f_(f) {}

    // Runs calls until no index is left.
    void drain() {
        for (std::size_t i = next_.fetch_add(1); i < n_; i = next_.fetch_add(1)) {
            try {
                f_(i);
            } catch (...) {
                const std::lock_guard lock(failure_mutex_);
                // Failures arrive in any order: if index 7 threw first, a later one from 3
                // replaces it.
                if (!failure_ || i < failed_at_) {
                    failure_ = std::current_exception();
                    failed_at_ = i;
                }
            }
        }
    }

    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::size_t n_;
    index_task f_;
    std::atomic<std::size_t> next_{0};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
    std::size_t failed_at_ = 0;
};

}  // namespace

void parallel_for(std::size_t n, int threads, index_task f) {
    // With n of 0 the subtraction below would wrap around.
    if (n == 0) return;
    index_queue queue(n, f);
    {
        const std::size_t helpers_wanted = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(threads, 1))) - 1;
        // Leaving this block joins the helpers, so none still uses queue when its failure is read
        // without the lock.
        std::vector<std::jthread> helpers;
        helpers.reserve(helpers_wanted);
        try {
            while (helpers.size() < helpers_wanted) helpers.emplace_back([&queue] { queue.drain(); });
        } catch (const std::system_error&) {
            // No more threads now: the ones running and this one share the rest.
        }
        queue.drain();
    }
    queue.rethrow_failure();
}

}  // namespace ts1
