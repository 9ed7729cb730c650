// Every one of the 2^32 float bit patterns through each vector exponential
// this machine runs, compared bit for bit with the platform's expf, on every
// CPU the process may use.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testingshift1/exp_lanes.hpp"

namespace {

constexpr std::uint64_t patterns = std::uint64_t{1} << 32;
constexpr std::uint32_t chunk = 1u << 16;  // inputs a thread takes at a time
constexpr std::size_t shown = 8;           // differing inputs reported

int cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

struct comparison {
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> differing{0};
    std::mutex mu;
    std::vector<std::uint32_t> first;  // some of the differing inputs
};

// Compares chunks until none is left.
void compare_chunks(ts1::exp_variant v, comparison& c) {
    std::vector<float> in(chunk);
    std::vector<float> out(chunk);
    for (;;) {
        const std::uint64_t start = c.next.fetch_add(chunk);
        if (start >= patterns) return;
        for (std::uint32_t i = 0; i < chunk; ++i) in[i] = std::bit_cast<float>(static_cast<std::uint32_t>(start + i));
        ts1::exp_array(v, in.data(), out.data(), chunk);
        for (std::uint32_t i = 0; i < chunk; ++i) {
            if (std::bit_cast<std::uint32_t>(out[i]) == std::bit_cast<std::uint32_t>(::expf(in[i]))) continue;
            c.differing.fetch_add(1);
            const std::lock_guard<std::mutex> lock(c.mu);
            if (c.first.size() < shown) c.first.push_back(static_cast<std::uint32_t>(start + i));
        }
    }
}

std::string hex(std::uint32_t b) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "0x%08x (%a)", b, static_cast<double>(std::bit_cast<float>(b)));
    return buf;
}

TEST(ExpLanesExhaustive, EveryFloatGivesThePlatformsExpf) {
    std::vector<ts1::exp_variant> vector_variants = ts1::runnable_exp_variants();
    vector_variants.erase(vector_variants.begin());  // the scalar one is expf itself
    if (vector_variants.empty()) GTEST_SKIP() << "this CPU runs no vector exponential";
    for (const ts1::exp_variant v : vector_variants) {
        comparison c;
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < cpus(); ++t) threads.emplace_back([v, &c] { compare_chunks(v, c); });
        }
        std::string examples;
        for (const std::uint32_t b : c.first) examples += " " + hex(b);
        EXPECT_EQ(c.differing.load(), 0u) << ts1::exp_variant_name(v) << " differs, for example at" << examples;
    }
}

}  // namespace
