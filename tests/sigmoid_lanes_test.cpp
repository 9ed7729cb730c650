#include "sigmoid_lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace ts1;

// The network output of one pattern the literal way: each hidden sum through
// the scalar sigmoid, the output sum in ascending order, its sigmoid.
float literal_output(const lanes& sums, const output_weights& w2) {
    float o = w2[0] * bias;
    for (int n = 0; n < nhid; ++n) o = w2[static_cast<std::size_t>(n + 1)] * sigmoid(sums[n]) + o;
    return sigmoid(o);
}

// Hidden sums over the whole range of the sigmoid and past the range of the
// vector exponential (|z| >= 88, infinities, NaN), mixed with ordinary ones.
std::vector<pattern_sums> hidden_sums(std::size_t windows, unsigned seed) {
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {
        0.0f,    -0.0f,           17.0f,         -20.0f, 88.0f, -88.0f, 87.99f,
        -103.9f, 89.0f,           1e30f,         -1e30f, inf,   -inf,   std::numeric_limits<float>::quiet_NaN(),
        1e-40f,  -0x1.04845ep+5f, 0x1.f8cbb2p+5f};
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 6.0f);
    std::vector<pattern_sums> sums(windows);
    for (auto& w : sums) {
        for (auto& pattern : w) {
            for (int n = 0; n < nhid; ++n) pattern[n] = rng() % 4 == 0 ? edges[rng() % std::size(edges)] : g(rng);
        }
    }
    return sums;
}

// Every variant gives each pattern's literal output, for a single window and
// for runs of windows on both sides of the blocks the lanes take at a time,
// with output weights that keep the output sum ordinary, push it past the
// vector range, or make it NaN.
TEST(SigmoidStage, EveryVariantGivesTheLiteralOutputs) {
    const output_weights weight_sets[] = {{-1.5f, 3.0f, -2.0f, 2.5f},
                                          {-16.0f, 30.0f, 0.5f, -4.0f},
                                          {200.0f, -150.0f, 100.0f, -300.0f},
                                          {0.0f, std::numeric_limits<float>::infinity(), 1.0f, 1.0f},
                                          {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, 1.0f}};
    for (const exp_variant v : runnable_exp_variants()) {
        for (const std::size_t windows : {1u, 2u, 15u, 16u, 17u, 33u, 100u}) {
            const std::vector<pattern_sums> sums = hidden_sums(windows, static_cast<unsigned>(windows));
            for (const output_weights& w2 : weight_sets) {
                std::vector<lanes> out(windows);
                sigmoid_stage(v, sums, out.data(), w2);
                for (std::size_t i = 0; i < windows; ++i) {
                    for (int m = 0; m < 4; ++m) {
                        const float want = literal_output(sums[i][static_cast<std::size_t>(m)], w2);
                        const float got = out[i][m];
                        if (std::isnan(want) && std::isnan(got)) continue;  // any NaN is written as NaN
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
                            << exp_variant_name(v) << ", " << windows << " windows, window " << i << " pattern "
                            << m + 1 << ", w2(0) " << w2[0];
                    }
                }
            }
        }
    }
}

}  // namespace
