#include "testingshift1/exp_lanes.hpp"

#include <gtest/gtest.h>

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
// where it is one step higher (or another NaN).
exp_function differing_at(float where) {
    return [where](float x) {
        const float e = ::expf(x);
        if (bits(x) != bits(where)) return e;
        return std::isnan(e) ? std::bit_cast<float>(bits(e) ^ 1u)
                             : std::nextafter(e, std::numeric_limits<float>::infinity());
    };
}

// The check falls back to the scalar expf when the platform's expf differs
// from the port at any input it compares: the two that tell a fused port
// from an unfused one, the last input of the port's own range and the
// first of the scalar one, the underflow limit, a NaN, a random input.
TEST(ExpLanes, CheckFallsBackToScalarOnAnyDifference) {
    if (vector_variants().empty()) GTEST_SKIP() << "this CPU runs no vector exponential";
    EXPECT_EQ(choose_exp_variant(exp_path::automatic, platform_expf), runnable_exp_variants().back());
    const std::vector<float> checked = exp_check_inputs();
    const float cases[] = {0x1.04845ep+5f,
                           -0x1.f8cbb2p+5f,
                           std::bit_cast<float>(0x42afffffu),
                           88.0f,
                           -0x1.9fe368p6f,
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

// Inputs of both ranges at every lane position, in arrays of every length
// up to three registers and a part, also computed in place.
TEST(ExpLanes, EveryLaneAndLengthGivesThePlatformsExpf) {
    const float inf = std::numeric_limits<float>::infinity();
    const float mixed[] = {1.5f,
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
        for (std::size_t n = 0; n <= 14; ++n) {
            for (std::size_t shift = 0; shift < 4; ++shift) {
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

}  // namespace
