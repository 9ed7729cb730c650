// The exponential's port, four floats at a time in AVX2 lanes, for the
// translation units that call it from their own AVX2 functions. Defines
// TS1_EXP_AVX2 where it is built: x86-64 with the GNU C library, whose expf
// it follows; elsewhere this header declares nothing.
#pragma once

#include <cmath>

#include "testingshift1/exp_lanes.hpp"

#if defined(__x86_64__) && defined(__GLIBC__)
#define TS1_EXP_AVX2 1

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#define TS1_AVX2_FUNCTION __attribute__((target("avx2,fma")))

namespace ts1::avx2 {

// 2^(i/32) for i = 0..31, each the double nearest to it.
inline constexpr std::array<double, 32> pow2_32nds = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0, 0x1.172b83c7d517bp+0,
    0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0, 0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0,
    0x1.3dea64c123422p+0, 0x1.44e086061892dp+0, 0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0,
    0x1.6247eb03a5585p+0, 0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0, 0x1.ae89f995ad3adp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0, 0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0,
    0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// Entry i: the bits of 2^(i/32) less i << 47, so that adding k << 47 for
// any k with k mod 32 = i gives the bits of 2^(k/32).
constexpr std::array<std::int64_t, 32> make_scale_table() {
    std::array<std::int64_t, 32> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(pow2_32nds[i]) - (std::uint64_t{i} << 47));
    }
    return t;
}
alignas(32) inline constexpr std::array<std::int64_t, 32> scale_table = make_scale_table();

inline constexpr double inv_ln2_n = 0x1.71547652b82fep+0 * 32;  // 32 / ln 2
inline constexpr double round_shift = 0x1.8p+52;                // adding it rounds a double below 2^51 to an integer
inline constexpr double c0 = 0x1.c6af84b912394p-5 / (32.0 * 32.0 * 32.0);
inline constexpr double c1 = 0x1.ebfce50fac4f3p-3 / (32.0 * 32.0);
inline constexpr double c2 = 0x1.62e42ff0c52d6p-1 / 32;
// exp of the four inputs in x, each computed in double as the platform does
// and rounded once to float by the ordinary steps; lanes whose input the
// platform treats apart (see special_range) hold no meaning yet.
TS1_AVX2_FUNCTION inline __m128 exp_main_range(__m128 x) {
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d inv = _mm256_set1_pd(inv_ln2_n);
    const __m256d shift = _mm256_set1_pd(round_shift);
    const __m256d z = _mm256_mul_pd(inv, xd);
    __m256d kd = _mm256_add_pd(z, shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    // The one fused step: r = InvLn2N * xd - kd, rounded once.
    const __m256d r = _mm256_fmsub_pd(inv, xd, kd);
    const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
    const __m256i table = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(scale_table.data()), index, 8);
    const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(table, _mm256_slli_epi64(ki, 47)));
    const __m256d z2 = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(c0), r), _mm256_set1_pd(c1));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(c2), r), _mm256_set1_pd(1.0));
    y = _mm256_add_pd(_mm256_mul_pd(z2, r2), y);
    y = _mm256_mul_pd(y, s);
    return _mm256_cvtpd_ps(y);
}

// y with the lanes whose input x the platform's expf treats apart replaced
// by its results there: +inf above exp_overflow_above (+inf itself included), 0
// below exp_underflow_below (-inf included), the smallest subnormal from there
// up to exp_tiny_below, and x + x for NaN. Every other input, the rest of the
// special path included (whose results are subnormal or near the largest
// float), takes the ordinary steps, so y is kept there. F is a vector of
// floats (__m128, __m256), the comparisons lane by lane.
template <class F>
[[gnu::always_inline]] TS1_AVX2_FUNCTION inline F special_range(F x, F y) {
    const F zero = {};
    y = x > zero + exp_overflow_above ? zero + std::numeric_limits<float>::infinity() : y;
    const F low = x < zero + exp_underflow_below ? zero : zero + std::numeric_limits<float>::denorm_min();
    y = x < zero + exp_tiny_below ? low : y;
    return x != x ? x + x : y;
}

// All-ones in the lanes of x that special_range may change, and in others:
// the inputs of magnitude 88 or more, the infinities and NaN (an integer
// comparison of the bits of |x|, which sees NaN as larger than any number).
TS1_AVX2_FUNCTION inline __m128i beyond_ordinary(__m128 x) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
    return _mm_cmpgt_epi32(magnitude,
                           _mm_set1_epi32(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(88.0f)) - 1));
}

// y[i] = expf(x[i]) for i < n, four floats a register: the ordinary steps
// for every register, then special_range for all of them only when a lane
// of any is beyond_ordinary. One branch for the n registers, which data
// with few such inputs and data with many both predict, where a branch per
// register would be taken at random on the second.
TS1_AVX2_FUNCTION inline void exp4_block(const __m128* x, __m128* y, std::size_t n) {
    __m128i beyond = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = exp_main_range(x[i]);
        beyond = _mm_or_si128(beyond, beyond_ordinary(x[i]));
    }
    if (_mm_testz_si128(beyond, beyond) != 0) return;
    for (std::size_t i = 0; i < n; ++i) y[i] = special_range(x[i], y[i]);
}

}  // namespace ts1::avx2

#endif
