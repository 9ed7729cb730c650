#include "sigmoid_lanes.hpp"

#include <algorithm>
#include <cmath>

#include "exp_lanes_avx2.hpp"

namespace ts1 {

namespace {

static_assert(nhid == 3, "the hidden exponentials take three units");

// expf(-z) of each lane, as independent calls.
lanes exp_of_minus(lanes z) { return lanes{::expf(-z[0]), ::expf(-z[1]), ::expf(-z[2]), ::expf(-z[3])}; }

// expf(-z) of the lanes that hold hidden units; the unused lane gets 0.
lanes hidden_exp_of_minus(lanes z) { return lanes{::expf(-z[0]), ::expf(-z[1]), ::expf(-z[2]), 0.0f}; }

// One window's stage with the platform's expf, one call per value: the
// calls are independent, so the processor can overlap them.
lanes sigmoid_window_scalar(const pattern_sums& sums, const output_weights& w2) {
    pattern_sums h{};
    for (std::size_t m = 0; m < h.size(); ++m) h[m] = squash(hidden_exp_of_minus(sums[m]));
    // Output layer, pattern by pattern in lanes: bias, then units 1, 2, 3.
    lanes out = {w2[0] * bias, w2[0] * bias, w2[0] * bias, w2[0] * bias};
    for (std::size_t n = 0; n < static_cast<std::size_t>(nhid); ++n) {
        const lanes hn = {h[0][n], h[1][n], h[2][n], h[3][n]};
        out = w2[n + 1] * hn + out;
    }
    return squash(exp_of_minus(out));
}

#ifdef TS1_EXP_AVX2
// The stage in AVX2 lanes for up to sigmoid_block windows: each window's
// sums turned to one register per unit holding its four patterns, so that
// each sigmoid and each term of the output sum covers the four patterns at
// once. The hidden exponentials of all the windows come first, then their
// output sums and exponentials, so that the exponentials in flight are
// independent and not one window's chain from its hidden to its output.
// Each sigmoid is e = expf(-z), then squash(e), each a float operation per
// lane as in the scalar sigmoid.
TS1_AVX2_FUNCTION void sigmoid_block_avx2(std::span<const pattern_sums> sums, lanes* out, const output_weights& w2) {
    constexpr std::size_t hidden = nhid;
    __m128 minus_z[sigmoid_block * hidden];
    __m128 e[sigmoid_block * hidden];
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // Rows are patterns before the transposition and units after it.
        __m128 u1 = sums[i][0];
        __m128 u2 = sums[i][1];
        __m128 u3 = sums[i][2];
        __m128 unused = sums[i][3];
        _MM_TRANSPOSE4_PS(u1, u2, u3, unused);
        minus_z[hidden * i] = _mm_xor_ps(u1, sign);
        minus_z[hidden * i + 1] = _mm_xor_ps(u2, sign);
        minus_z[hidden * i + 2] = _mm_xor_ps(u3, sign);
    }
    avx2::exp4_block(minus_z, e, hidden * sums.size());
    const __m128 w2_bias = _mm_set1_ps(w2[0] * bias);
    const __m128 w2_1 = _mm_set1_ps(w2[1]);
    const __m128 w2_2 = _mm_set1_ps(w2[2]);
    const __m128 w2_3 = _mm_set1_ps(w2[3]);
    for (std::size_t i = 0; i < sums.size(); ++i) {
        __m128 o = w2_bias;
        o = _mm_add_ps(_mm_mul_ps(w2_1, squash(lanes(e[hidden * i]))), o);
        o = _mm_add_ps(_mm_mul_ps(w2_2, squash(lanes(e[hidden * i + 1]))), o);
        o = _mm_add_ps(_mm_mul_ps(w2_3, squash(lanes(e[hidden * i + 2]))), o);
        minus_z[i] = _mm_xor_ps(o, sign);
    }
    avx2::exp4_block(minus_z, e, sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) out[i] = squash(lanes(e[i]));
}
#endif

}  // namespace

void sigmoid_stage([[maybe_unused]] exp_variant v, std::span<const pattern_sums> sums, lanes* out,
                   const output_weights& w2) {
#ifdef TS1_EXP_AVX2
    // The AVX-512 variant keeps the AVX2 lanes here: a stage in wider lanes
    // could not be timed on the machines this was written on.
    if (v == exp_variant::avx2 || v == exp_variant::avx512) {
        for (std::size_t i = 0; i < sums.size(); i += sigmoid_block) {
            sigmoid_block_avx2(sums.subspan(i, std::min(sigmoid_block, sums.size() - i)), out + i, w2);
        }
        return;
    }
#endif
    for (std::size_t i = 0; i < sums.size(); ++i) out[i] = sigmoid_window_scalar(sums[i], w2);
}

}  // namespace ts1
