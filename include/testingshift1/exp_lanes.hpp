// The platform's single-precision exponential in vector lanes: a port of
// its method that returns the same float as expf for every input, used only
// where the CPU runs it and a start-up check shows that it agrees with this
// machine's expf.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace ts1 {

// The ways an exponential is computed.
enum class exp_variant {
    scalar,  // the platform's expf, one call per value
    avx2,    // the port, four doubles a register (x86-64 with AVX2 and FMA)
    avx512,  // the port, eight doubles a register (AVX-512F as well); the sigmoid stage keeps AVX2 lanes
};

// The variant's name: "scalar", "avx2", "avx512".
const char* exp_variant_name(exp_variant v);

// The limits of the platform's special path (inputs of magnitude 88 or more,
// the infinities and NaN) where it does not take its ordinary steps.
inline constexpr float exp_overflow_above = 0x1.62e42ep6f;    // larger inputs give +inf
inline constexpr float exp_underflow_below = -0x1.9fe368p6f;  // smaller inputs give 0
inline constexpr float exp_tiny_below = -0x1.9d1d9ep6f;       // from exp_underflow_below up to here: 0x1p-149

// What a run may use: `automatic` takes the best variant that the CPU runs
// and that passes the check; `scalar` keeps the platform's expf for every
// value (tests and benchmarks compare the two).
enum class exp_path { automatic, scalar };

// A single-precision exponential to check a variant against: the
// platform's expf, or in tests one that differs from it somewhere.
using exp_function = std::function<float(float)>;

// The platform's expf.
float platform_expf(float x);

// The variants this build can run on this CPU, scalar first, best last.
std::vector<exp_variant> runnable_exp_variants();

// y[i] = exp(x[i]) for i < n by variant v, which must be runnable. The ranges
// may be the same but must not overlap otherwise.
void exp_array(exp_variant v, const float* x, float* y, std::size_t n);

// The inputs the start-up check compares: the two that tell a fused port
// from an unfused one, both edges of the platform's special path, its
// overflow and underflow limits and the band that gives the smallest
// subnormal, infinities and NaN, and a few thousand others over the range,
// random ones last.
std::vector<float> exp_check_inputs();

// True when variant v, and the narrower lanes it runs, give the bits of
// `reference` for every check input.
bool exp_matches(exp_variant v, const exp_function& reference);

// The best runnable variant that matches `reference` on the check inputs,
// or scalar when none does or the path is scalar.
exp_variant choose_exp_variant(exp_path path, const exp_function& reference);

// choose_exp_variant against the platform's expf; the check runs once per
// process and its outcome is kept.
exp_variant checked_exp_variant(exp_path path);

}  // namespace ts1
