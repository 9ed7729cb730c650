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

TS1_AVX2_FUNCTION void exp_array_avx2(const float* x, float* y, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, avx2::exp4(_mm_loadu_ps(x + i)));
    if (i < n) {
        // The last one to three values through the same lanes.
        alignas(16) float in[4] = {};
        alignas(16) float out[4];
        std::copy(x + i, x + n, in);
        _mm_store_ps(out, avx2::exp4(_mm_load_ps(in)));
        std::copy(out, out + (n - i), y + i);
    }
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

constexpr int check_sweep = 2048;   // inputs spread evenly over (-88, 88)
constexpr int check_random = 2048;  // random bit patterns below 88 in magnitude

}  // namespace

float platform_expf(float x) { return ::expf(x); }

const char* exp_variant_name(exp_variant v) { return v == exp_variant::avx2 ? "avx2" : "scalar"; }

std::vector<exp_variant> runnable_exp_variants() {
    std::vector<exp_variant> v = {exp_variant::scalar};
#ifdef TS1_EXP_AVX2
    if (cpu_runs_avx2()) v.push_back(exp_variant::avx2);
#endif
    return v;
}

void exp_array([[maybe_unused]] exp_variant v, const float* x, float* y, std::size_t n) {
#ifdef TS1_EXP_AVX2
    if (v == exp_variant::avx2) {
        exp_array_avx2(x, y, n);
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
        // The edges of the range left to the scalar expf, the overflow and
        // underflow limits, and the far ends.
        from_bits(0x42afffff), from_bits(0x42b00000), from_bits(0xc2afffff), from_bits(0xc2b00000), 0x1.62e42ep6f,
        std::nextafter(0x1.62e42ep6f, inf), -0x1.9fe368p6f, std::nextafter(-0x1.9fe368p6f, -inf), 0.0f, -0.0f,
        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::min(), largest, -largest, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN()};
    const float low = std::nextafter(-88.0f, 0.0f);
    for (int i = 0; i < check_sweep; ++i) {
        in.push_back(low + (2 * -low) * (static_cast<float>(i) / check_sweep));
    }
    bit_source bits{2026};
    for (int got = 0; got < check_random;) {
        const auto b = static_cast<std::uint32_t>(bits.next() >> 32);
        if ((b & 0x7fffffff) >= 0x42b00000) continue;
        in.push_back(from_bits(b));
        ++got;
    }
    return in;
}

bool exp_matches(exp_variant v, const exp_function& reference) {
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
