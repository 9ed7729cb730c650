#include "testingshift1/exp_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "testingshift1/network.hpp"

namespace {

using namespace ts1;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::vector<exp_variant> vector_variants() {
    std::vector<exp_variant> v = runnable_exp_variants();
    v.erase(v.begin());  // scalar
    return v;
}

// A reference that agrees with the platform's expf except at one input,
// where it is one step higher (the largest float for +inf, another NaN for
// a NaN).
exp_function differing_at(float where) {
    return [where](float x) {
        const float e = ::expf(x);
        if (bits(x) != bits(where)) return e;
        if (std::isnan(e)) return std::bit_cast<float>(bits(e) ^ 1u);
        if (std::isinf(e)) return std::numeric_limits<float>::max();
        return std::nextafter(e, std::numeric_limits<float>::infinity());
    };
}

// The check falls back to the scalar expf when the platform's expf differs
// from the port at any input it compares: the two that tell a fused port
// from an unfused one, both sides of the special path's edge, the overflow
// limit and the first input above it, the underflow limit, the top of the
// band that gives the smallest subnormal, the infinities, a NaN, a random
// input.
TEST(ExpLanes, CheckFallsBackToScalarOnAnyDifference) {
    if (vector_variants().empty()) GTEST_SKIP() << "this CPU runs no vector exponential";
    EXPECT_EQ(choose_exp_variant(exp_path::automatic, platform_expf), runnable_exp_variants().back());
    const std::vector<float> checked = exp_check_inputs();
    const float cases[] = {0x1.04845ep+5f,
                           -0x1.f8cbb2p+5f,
                           std::bit_cast<float>(0x42afffffu),
                           88.0f,
                           exp_overflow_above,
                           std::nextafter(exp_overflow_above, std::numeric_limits<float>::infinity()),
                           exp_underflow_below,
                           std::nextafter(exp_tiny_below, -std::numeric_limits<float>::infinity()),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           checked[checked.size() - 7]};  // the list ends with the random inputs
    for (const float where : cases) {
        const exp_function reference = differing_at(where);
        for (const exp_variant v : vector_variants())
            EXPECT_FALSE(exp_matches(v, reference)) << exp_variant_name(v) << " at " << where;
        EXPECT_EQ(choose_exp_variant(exp_path::automatic, reference), exp_variant::scalar) << where;
    }
}

TEST(ExpLanes, ScalarPathKeepsThePlatformsExpf) {
    EXPECT_EQ(choose_exp_variant(exp_path::scalar, platform_expf), exp_variant::scalar);
    EXPECT_EQ(checked_exp_variant(exp_path::scalar), exp_variant::scalar);
    weights wt;
    wt.w.assign(static_cast<std::size_t>(w_kept), 0.0f);
    wt.w2.assign(static_cast<std::size_t>(w2_kept), 0.0f);
    EXPECT_EQ(window_net(wt, exp_path::scalar).variant(), exp_variant::scalar);
    EXPECT_EQ(window_net(wt).variant(), checked_exp_variant(exp_path::automatic));
}

// The variants of this build are those the CPU runs: the AVX-512 one only
// where it has AVX-512F (as well as AVX2 and FMA).
TEST(ExpLanes, WideVariantIsRunWhereTheCpuHasIt) {
    const std::vector<exp_variant> runnable = runnable_exp_variants();
    const bool listed = std::find(runnable.begin(), runnable.end(), exp_variant::avx512) != runnable.end();
#if defined(__x86_64__) && defined(__GLIBC__)
    __builtin_cpu_init();
    const bool wide =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_EQ(listed, wide);
    if (!wide) GTEST_SKIP() << "this CPU has no AVX-512F: the avx512 variant is built but not run here";
    EXPECT_EQ(runnable.back(), exp_variant::avx512);
    EXPECT_EQ(checked_exp_variant(exp_path::automatic), exp_variant::avx512);
#else
    EXPECT_FALSE(listed);
    GTEST_SKIP() << "no vector exponential in this build";
#endif
}

// Inputs of both ranges at every lane position, in arrays of every length
// up to three groups of eight and a part, also computed in place: the
// ordinary range, the special path's overflow, underflow, the band of the
// smallest subnormal, its subnormal results by the ordinary steps, the
// infinities and NaNs (a signalling one comes back quiet).
TEST(ExpLanes, EveryLaneAndLengthGivesThePlatformsExpf) {
    const float inf = std::numeric_limits<float>::infinity();
    const float mixed[] = {1.5f,
                           std::numeric_limits<float>::signaling_NaN(),
                           -103.5f,
                           -0x1.9e0000p6f,
                           88.72f,
                           -std::numeric_limits<float>::quiet_NaN(),
                           -1e30f,
                           std::numeric_limits<float>::quiet_NaN(),
                           -88.5f,
                           0x1.04845ep+5f,
                           88.7f,
                           -inf,
                           -0x1.f8cbb2p+5f,
                           87.9f,
                           -103.9f,
                           -0.0f,
                           1e-40f,
                           100.0f,
                           -87.9f,
                           inf};
    for (const exp_variant v : runnable_exp_variants()) {
        for (std::size_t n = 0; n <= 27; ++n) {
            for (std::size_t shift = 0; shift < 8; ++shift) {
                std::vector<float> x(n);
                for (std::size_t i = 0; i < n; ++i) x[i] = mixed[(i + shift) % std::size(mixed)];
                std::vector<float> y(n);
                exp_array(v, x.data(), y.data(), n);
                std::vector<float> in_place = x;
                exp_array(v, in_place.data(), in_place.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(bits(y[i]), bits(::expf(x[i]))) << exp_variant_name(v) << " x = " << x[i];
                    ASSERT_EQ(bits(in_place[i]), bits(y[i])) << exp_variant_name(v) << " in place, x = " << x[i];
                }
            }
        }
    }
}

// The vector variants take their inputs in blocks and apply the special
// path's results to a block only when one of its inputs needs them: one
// input of the special path (or NaN) among ordinary ones, at the first and
// last place of a block and of the array, changes no other result and gets
// the platform's own.
TEST(ExpLanes, OneSpecialInputInABlockOfOrdinaryOnes) {
    const float special[] = {100.0f, -100.0f, -103.5f, std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity()};
    constexpr std::size_t n = 130;
    for (const exp_variant v : runnable_exp_variants()) {
        for (const float s : special) {
            for (const std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{127}, n - 1}) {
                std::vector<float> x(n);
                for (std::size_t i = 0; i < n; ++i) x[i] = -20.0f + 0.31f * static_cast<float>(i);
                x[at] = s;
                std::vector<float> y(n);
                exp_array(v, x.data(), y.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(bits(y[i]), bits(::expf(x[i])))
                        << exp_variant_name(v) << " x = " << x[i] << " at " << i << ", special input at " << at;
                }
            }
        }
    }
}

}  // namespace
