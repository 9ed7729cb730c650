#include "fields.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace fields {

namespace {

void asterisks(std::string& out, int w) { out.append(static_cast<std::size_t>(w), '*'); }

// Appends text right-aligned in w columns, or asterisks when it is longer.
void right_aligned(std::string& out, std::string_view text, int w) {
    const auto n = static_cast<int>(text.size());
    if (n > w) {
        asterisks(out, w);
        return;
    }
    blanks(out, w - n);
    out.append(text);
}

constexpr std::array<std::uint64_t, 10> pow10 = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
    1000000000ULL};

// |v| × 10^d rounded to the nearest integer, ties to even, computed exactly
// from the float's significand and exponent. Sets `overflow` when the result
// would not fit in 64 bits (no field is that wide).
std::uint64_t scaled_round(float v, int d, bool& overflow) {
    overflow = false;
    const auto bits = std::bit_cast<std::uint32_t>(v);
    const auto biased = static_cast<int>((bits >> 23) & 0xFF);
    std::uint64_t m = bits & 0x7FFFFF;
    int e = 0;  // |v| = m × 2^e
    if (biased == 0) {
        e = -149;
    } else {
        m |= 0x800000;
        e = biased - 150;
    }
    const std::uint64_t n = m * pow10[static_cast<std::size_t>(d)];  // < 2^54
    if (n == 0) return 0;
    if (e >= 0) {
        // At 2^64 and beyond the digits alone fill more than 20 columns.
        if (e >= 64 || (e > 0 && (n >> (64 - e)) != 0)) {
            overflow = true;
            return 0;
        }
        return n << e;
    }
    const int s = -e;
    if (s >= 64) return 0;  // n < 2^54 < half of 2^s: rounds to 0
    const std::uint64_t q = n >> s;
    const std::uint64_t r = n & ((std::uint64_t{1} << s) - 1);
    const std::uint64_t half = std::uint64_t{1} << (s - 1);
    if (r > half || (r == half && (q & 1) != 0)) return q + 1;
    return q;
}

}  // namespace

void int_field(std::string& out, std::int64_t v, int w) {
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    right_aligned(out, std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())), w);
}

void fixed_field(std::string& out, float v, int w, int d) {
    if (std::isnan(v)) {
        right_aligned(out, "NaN", w);
        return;
    }
    if (std::isinf(v)) {
        right_aligned(out, v < 0 ? "-Inf" : "Inf", w);
        return;
    }
    bool overflow = false;
    const std::uint64_t q = scaled_round(v, d, overflow);
    if (overflow) {
        asterisks(out, w);
        return;
    }
    const std::uint64_t scale = pow10[static_cast<std::size_t>(d)];
    const std::uint64_t ipart = q / scale;
    const std::uint64_t fpart = q % scale;

    // Longest form: sign, integer digits, point, d decimals (at most 1+20+1+9).
    std::array<char, 40> buf{};
    char* p = buf.data();
    if (v < 0) *p++ = '-';
    char* const int_start = p;
    p = std::to_chars(p, buf.data() + buf.size(), ipart).ptr;
    *p++ = '.';
    // Write the d decimals most significant first.
    std::uint64_t f = fpart;
    for (int i = d - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + f % 10);
        f /= 10;
    }
    p += d;
    std::string_view text(buf.data(), static_cast<std::size_t>(p - buf.data()));
    if (static_cast<int>(text.size()) > w && ipart == 0) {
        // No column to spare for the integer part 0: drop it, keep any sign.
        std::memmove(int_start, int_start + 1, static_cast<std::size_t>(p - int_start - 1));
        text = std::string_view(buf.data(), text.size() - 1);
    }
    right_aligned(out, text, w);
}

void text_field(std::string& out, std::string_view text, int w) {
    const auto n = static_cast<int>(text.size());
    if (n >= w) {
        out.append(text.substr(0, static_cast<std::size_t>(w)));
        return;
    }
    blanks(out, w - n);
    out.append(text);
}

void blanks(std::string& out, int n) {
    if (n > 0) out.append(static_cast<std::size_t>(n), ' ');
}

void literal(std::string& out, std::string_view text) { out.append(text); }

void end_line(std::string& out) { out.push_back('\n'); }

void dash_line(std::string& out) {
    out.append(120, '-');
    out.push_back('\n');
}

}  // namespace fields
