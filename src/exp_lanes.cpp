#include "testingshift1/exp_lanes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "exp_lanes_avx2.hpp"

namespace ts1 {

namespace {

#ifdef TS1_EXP_AVX2
bool cpu_runs_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// The AVX-512 variant also needs AVX2 and FMA: the sigmoid stage keeps its
// AVX2 lanes under it. The check of the CPU includes the operating system's
// support of the wider registers.
bool cpu_runs_avx512() { return cpu_runs_avx2() && __builtin_cpu_supports("avx512f"); }

// The vector variants take whole groups of eight: y[i] = exp(x[i]) for
// i < n, n a multiple of 8, in blocks of block_groups groups, each block
// as the sigmoid stage takes its exponentials.
constexpr std::size_t group = 8;
constexpr std::size_t block_groups = 8;

TS1_AVX2_FUNCTION void exp_groups_avx2(const float* x, float* y, std::size_t n) {
    constexpr std::size_t per_group = group / 4;
    __m128 in[block_groups * per_group];
    __m128 out[block_groups * per_group];
    for (std::size_t i = 0; i < n; i += group * block_groups) {
        const std::size_t registers = std::min(n - i, group * block_groups) / 4;
        for (std::size_t r = 0; r < registers; ++r) in[r] = _mm_loadu_ps(x + i + 4 * r);
        avx2::exp4_block(in, out, registers);
        for (std::size_t r = 0; r < registers; ++r) _mm_storeu_ps(y + i + 4 * r, out[r]);
    }
}

#define TS1_AVX512_FUNCTION __attribute__((target("avx512f,avx2,fma")))

// Every lane of an AVX-512 operation. The masked forms of four operations
// below take it: their plain forms start from an undefined register, which
// this compiler reports as uninitialised.
constexpr __mmask8 all_lanes = 0xff;

// The ordinary steps of exp_main_range for eight inputs, in double in one
// 512-bit register: the same operations in the same order, lane by lane.
TS1_AVX512_FUNCTION inline __m256 exp_main_range8(__m256 x) {
    const __m512d xd = _mm512_maskz_cvtps_pd(all_lanes, x);
    const __m512d inv = _mm512_set1_pd(avx2::inv_ln2_n);
    const __m512d shift = _mm512_set1_pd(avx2::round_shift);
    const __m512d z = _mm512_mul_pd(inv, xd);
    __m512d kd = _mm512_add_pd(z, shift);
    const __m512i ki = _mm512_castpd_si512(kd);
    kd = _mm512_sub_pd(kd, shift);
    const __m512d r = _mm512_fmsub_pd(inv, xd, kd);
    const __m512i index = _mm512_and_si512(ki, _mm512_set1_epi64(31));
    const __m512i table =
        _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), all_lanes, index, avx2::scale_table.data(), 8);
    const __m512d s = _mm512_castsi512_pd(_mm512_add_epi64(table, _mm512_maskz_slli_epi64(all_lanes, ki, 47)));
    const __m512d z2 = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(avx2::c0), r), _mm512_set1_pd(avx2::c1));
    const __m512d r2 = _mm512_mul_pd(r, r);
    __m512d y = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(avx2::c2), r), _mm512_set1_pd(1.0));
    y = _mm512_add_pd(_mm512_mul_pd(z2, r2), y);
    y = _mm512_mul_pd(y, s);
    return _mm512_maskz_cvtpd_ps(all_lanes, y);
}

// exp_groups_avx2 with the ordinary steps in eight lanes: the same blocks,
// the same test of the inputs (on each half of a group) and the same
// special_range, on a group at a time.
TS1_AVX512_FUNCTION void exp_groups_avx512(const float* x, float* y, std::size_t n) {
    __m256 in[block_groups];
    __m256 out[block_groups];
    for (std::size_t i = 0; i < n; i += group * block_groups) {
        const std::size_t groups = std::min(n - i, group * block_groups) / group;
        __m128i beyond = _mm_setzero_si128();
        for (std::size_t g = 0; g < groups; ++g) {
            in[g] = _mm256_loadu_ps(x + i + group * g);
            out[g] = exp_main_range8(in[g]);
            beyond = _mm_or_si128(beyond, avx2::beyond_ordinary(_mm256_castps256_ps128(in[g])));
            beyond = _mm_or_si128(beyond, avx2::beyond_ordinary(_mm256_extractf128_ps(in[g], 1)));
        }
        if (_mm_testz_si128(beyond, beyond) == 0) {
            for (std::size_t g = 0; g < groups; ++g) out[g] = avx2::special_range(in[g], out[g]);
        }
        for (std::size_t g = 0; g < groups; ++g) _mm256_storeu_ps(y + i + group * g, out[g]);
    }
}

using exp_groups = void (*)(const float*, float*, std::size_t);

// exp_array by a vector variant: the whole groups in place, then the last
// one to seven values through the same lanes, padded with zeros.
void exp_array_by_groups(exp_groups groups, const float* x, float* y, std::size_t n) {
    const std::size_t whole = n - n % group;
    groups(x, y, whole);
    if (whole == n) return;
    float in[group] = {};
    float out[group];
    std::copy(x + whole, x + n, in);
    groups(in, out, group);
    std::copy(out, out + (n - whole), y + whole);
}
#endif

// A fixed sequence of 64-bit values (splitmix64), the same on every machine.
struct bit_source {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
};

float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

constexpr int check_sweep = 2048;         // inputs spread evenly over (-88, 88)
constexpr int check_special_sweep = 512;  // inputs spread evenly over (-105, -88] and [88, 89)
constexpr int check_random = 2048;        // random bit patterns, a quarter of them of magnitude 88 or more

}  // namespace

float platform_expf(float x) { return ::expf(x); }

const char* exp_variant_name(exp_variant v) {
    switch (v) {
        case exp_variant::avx2:
            return "avx2";
        case exp_variant::avx512:
            return "avx512";
        case exp_variant::scalar:
            break;
    }
    return "scalar";
}

std::vector<exp_variant> runnable_exp_variants() {
    std::vector<exp_variant> v = {exp_variant::scalar};
#ifdef TS1_EXP_AVX2
    if (cpu_runs_avx2()) v.push_back(exp_variant::avx2);
    if (cpu_runs_avx512()) v.push_back(exp_variant::avx512);
#endif
    return v;
}

void exp_array([[maybe_unused]] exp_variant v, const float* x, float* y, std::size_t n) {
#ifdef TS1_EXP_AVX2
    if (v == exp_variant::avx2 || v == exp_variant::avx512) {
        exp_array_by_groups(v == exp_variant::avx2 ? exp_groups_avx2 : exp_groups_avx512, x, y, n);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) y[i] = ::expf(x[i]);
}

std::vector<float> exp_check_inputs() {
    const float largest = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> in = {
        // The two inputs on which an unfused port differs from a fused one.
        0x1.04845ep+5f, -0x1.f8cbb2p+5f,
        // The edges of the platform's special path, its overflow limit, its
        // underflow limit and the band below that gives the smallest
        // subnormal, each with its neighbours; and the far ends.
        from_bits(0x42afffff), from_bits(0x42b00000), from_bits(0xc2afffff), from_bits(0xc2b00000), exp_overflow_above,
        std::nextafter(exp_overflow_above, inf), exp_underflow_below, std::nextafter(exp_underflow_below, -inf),
        std::nextafter(exp_underflow_below, inf), exp_tiny_below, std::nextafter(exp_tiny_below, -inf),
        std::nextafter(exp_tiny_below, inf), 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(), largest, -largest, inf, -inf,
        std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::signaling_NaN()};
    const float low = std::nextafter(-88.0f, 0.0f);
    for (int i = 0; i < check_sweep; ++i) {
        in.push_back(low + (2 * -low) * (static_cast<float>(i) / check_sweep));
    }
    // The special path's subnormal and near-overflow results, which the
    // ordinary steps give.
    for (int i = 0; i < check_special_sweep / 2; ++i) {
        const float f = static_cast<float>(i) / (check_special_sweep / 2);
        in.push_back(-88.0f - 17.0f * f);
        in.push_back(88.0f + f);
    }
    bit_source bits{2026};
    for (int i = 0; i < check_random; ++i) in.push_back(from_bits(static_cast<std::uint32_t>(bits.next() >> 32)));
    return in;
}

bool exp_matches(exp_variant v, const exp_function& reference) {
    // The AVX-512 variant's sigmoid stage runs in AVX2 lanes, so both must agree.
    if (v == exp_variant::avx512 && !exp_matches(exp_variant::avx2, reference)) return false;
    const std::vector<float> in = exp_check_inputs();
    std::vector<float> out(in.size());
    exp_array(v, in.data(), out.data(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(reference(in[i]))) return false;
    }
    return true;
}

exp_variant choose_exp_variant(exp_path path, const exp_function& reference) {
    if (path == exp_path::scalar) return exp_variant::scalar;
    const std::vector<exp_variant> runnable = runnable_exp_variants();
    for (auto v = runnable.rbegin(); v != runnable.rend(); ++v) {
        if (exp_matches(*v, reference)) return *v;
    }
    return exp_variant::scalar;
}

exp_variant checked_exp_variant(exp_path path) {
    static const exp_variant best = choose_exp_variant(exp_path::automatic, platform_expf);
    return path == exp_path::scalar ? exp_variant::scalar : best;
}

}  // namespace ts1
