/*
 * Compares the sparse evaluation of window_net with the dense eval_network and requires the same
 * float bits for finite weights. Each window is a list of slot codes: window_net takes the codes
 * themselves, while one_hot_input expands them into the vector the dense side needs. Weights start
 * as zeros and are overwritten before a window_net is built from them.
 */
#include "testingshift1/network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "literal/literal_network.hpp"

namespace {

using namespace ts1;
using literal::eval_network;
using literal::fill_slot;
using literal::input;
using literal::onehot;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(Network, SigmoidAtItsLandmarks) {
    EXPECT_EQ(bits(sigmoid(0.0f)), bits(0.5f));
    // At -20 the term 0.8 / (1 + e^20) is about 1.6e-9, under half the spacing of floats near 0.1,
    // so the sum rounds to 0.1f. At 17, 1 + e^-17 rounds to 1.
    EXPECT_EQ(bits(sigmoid(-20.0f)), bits(0.1f));
    EXPECT_EQ(bits(sigmoid(-100.0f)), bits(0.1f));
    EXPECT_EQ(bits(sigmoid(17.0f)), bits(0.8f + 0.1f));
    EXPECT_EQ(bits(sigmoid(17.0f)), 0x3F666667u);  // 0.90000004
    EXPECT_EQ(bits(sigmoid(INFINITY)), bits(0.8f + 0.1f));
    EXPECT_EQ(bits(sigmoid(-INFINITY)), bits(0.1f));
    EXPECT_TRUE(std::isnan(sigmoid(NAN)));
}

weights zero_weights() {
    weights wt;
    wt.w.assign(static_cast<std::size_t>(w_kept), 0.0f);
    wt.w2.assign(static_cast<std::size_t>(w2_kept), 0.0f);
    return wt;
}

// Here q = 0 is the bias weight and n counts from 1. eval_network uses its own row count of 1001,
// so both address the same weight only while w_rows agrees.
float& W(weights& wt, int q, int n) { return wt.w[static_cast<std::size_t>((n - 1) * w_rows + q)]; }

// Codes must lie in 0..20; 0 leaves the slot's 20 inputs at zero. Code 3 in slot 2 sets x((2-1)*20
// + 3), which is x(23).
input one_hot_input(const std::array<int, nwin>& codes) {
    input x{};
    for (int p = 1; p <= nwin; ++p) {
        onehot vec{};
        if (codes[static_cast<std::size_t>(p - 1)] > 0)
            vec[static_cast<std::size_t>(codes[static_cast<std::size_t>(p - 1)] - 1)] = 1;
        fill_slot(x, p, vec);
    }
    return x;
}

// Codes are 1..20; with allow_none, about one call in four blanks a single slot with 0.
std::array<int, nwin> random_codes(std::mt19937& rng, bool allow_none) {
    std::array<int, nwin> codes{};
    for (auto& c : codes) c = static_cast<int>(rng() % 20) + 1;
    if (allow_none && rng() % 4 == 0) codes[rng() % nwin] = 0;
    return codes;
}

TEST(Network, ZeroWeightsGiveOneHalf) {
    const weights wt = zero_weights();
    std::mt19937 rng(1);
    EXPECT_EQ(eval_network(one_hot_input(random_codes(rng, false)), wt), 0.5f);
}

// The same output from the sparse table (bias plus one weight per slot) as
// from all 780 products, for random weights including signed zeros,
// subnormals and large magnitudes.
TEST(Network, SparseSumsEqualTheDenseEvaluation) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (int trial = 0; trial < 40; ++trial) {
        weights wt = zero_weights();
        for (int n = 1; n <= nhid; ++n) {
            for (int q = 0; q <= ninput; ++q) {
                float v = u(rng);
                switch (rng() % 10) {
                    case 0:
                        v = -0.0f;
                        break;
                    case 1:
                        v = 1e-40f * static_cast<float>(rng() % 5);
                        break;
                    case 2:
                        v *= 1e6f;
                        break;
                    default:
                        break;
                }
                W(wt, q, n) = v;
            }
        }
        for (int n = 0; n <= nhid; ++n) wt.w2[static_cast<std::size_t>(n)] = u(rng) * 3.0f;
        const window_net nw(wt);
        ASSERT_FALSE(nw.any_dense());
        for (int i = 0; i < 200; ++i) {
            const auto codes = random_codes(rng, true);
            std::array<float, nhid> s{};
            for (int n = 1; n <= nhid; ++n) {
                // Slots are added in ascending order, as in the dense loop, because float addition
                // depends on order.
                float sum = nw.bias_weight(n);
                for (int p = 1; p <= nwin; ++p)
                    sum = nw.slot_weight(n, p, codes[static_cast<std::size_t>(p - 1)]) + sum;
                s[static_cast<std::size_t>(n - 1)] = sum;
                // Sums are compared after sigmoid because a zero sum may differ in sign: adding
                // the zero products of unset inputs can turn -0.0 into 0.0, and both give 0.5.
                EXPECT_EQ(bits(sigmoid(sum)), bits(sigmoid(nw.dense_sum(n, codes))));
            }
            ASSERT_EQ(bits(nw.output(s[0], s[1], s[2])), bits(eval_network(one_hot_input(codes), wt)));
        }
    }
}

TEST(Network, NonFiniteWeights) {
    std::mt19937 rng(5);
    const auto codes = random_codes(rng, false);
    const input x = one_hot_input(codes);
    {
        // An infinite weight of an input that is 0.0 makes that unit's sum NaN.
        weights wt = zero_weights();
        // Code 7 gives 8 and code 20 wraps to 1, so q never names the input that is set.
        const int q = (codes[0] % 20) + 1;  // slot 1, a code the window does not have
        W(wt, q, 2) = INFINITY;
        EXPECT_TRUE(std::isnan(eval_network(x, wt)));
        const window_net nw(wt);
        EXPECT_TRUE(nw.dense(2));
        EXPECT_FALSE(nw.dense(1));
        EXPECT_TRUE(std::isnan(nw.dense_sum(2, codes)));
    }
    {
        // NaN anywhere in the used block: every output is NaN.
        weights wt = zero_weights();
        // Input 780 is slot 39 with code 20; NaN times that input is NaN whether it is 0 or 1.
        W(wt, 780, 3) = NAN;
        EXPECT_TRUE(std::isnan(eval_network(x, wt)));
        weights wt2 = zero_weights();
        wt2.w2[3] = NAN;  // w2(3, 1)
        EXPECT_TRUE(std::isnan(eval_network(x, wt2)));
    }
    {
        // Weights outside the used block never reach the evaluation.
        weights wt = zero_weights();
        // Rows 781 to 1000 are stored in a unit's column but lie past ninput, where the dense loop
        // stops.
        W(wt, 781, 1) = NAN;
        W(wt, 1000, 2) = INFINITY;
        EXPECT_EQ(eval_network(x, wt), 0.5f);
        EXPECT_FALSE(window_net(wt).any_dense());
    }
}

}  // namespace
