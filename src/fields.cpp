#include "testingshift1/fields.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace ts1::fields {

namespace {

// Appends text right-aligned in w columns, or w asterisks when it is longer.
void right_aligned(buffer& out, std::string_view text, int w) {
    if (w <= 0) return;
    char* p = out.extend(static_cast<std::size_t>(w));
    const auto n = static_cast<int>(text.size());
    if (n > w) {
        std::memset(p, '*', static_cast<std::size_t>(w));
        return;
    }
    std::memset(p, ' ', static_cast<std::size_t>(w - n));
    std::memcpy(p + (w - n), text.data(), text.size());
}

constexpr std::array<std::uint64_t, 10> pow10 = {1ULL,      10ULL,      100ULL,      1000ULL,      10000ULL,
                                                 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL};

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

namespace {

// "00" "01" ... "99": two digits at a time, one division by 100 (a
// multiplication) per two digits.
constexpr std::array<char, 200> make_digit_pairs() {
    std::array<char, 200> t{};
    for (std::size_t i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}
constexpr std::array<char, 200> digit_pairs = make_digit_pairs();

// The number of decimal digits of u (1 for 0).
int digit_count(std::uint64_t u) {
    int n = 1;
    for (; u >= 10000; u /= 10000) n += 4;
    if (u >= 1000) return n + 3;
    if (u >= 100) return n + 2;
    return u >= 10 ? n + 1 : n;
}

// Writes the n decimal digits of u (n >= digit_count(u); zeros in front)
// ending just before `end`.
void put_digits(char* end, std::uint64_t u, int n) {
    for (; n >= 2; n -= 2) {
        end -= 2;
        std::memcpy(end, &digit_pairs[static_cast<std::size_t>(2 * (u % 100))], 2);
        u /= 100;
    }
    if (n == 1) end[-1] = static_cast<char>('0' + u);
}

// Fills the w columns at p with c: w <= buffer::scratch, so with a store of
// a fixed size (the bytes past w are the buffer's scratch).
void fill_columns(char* p, char c) { std::memset(p, c, buffer::scratch); }

// A field of w columns holding sign, the n digits of u and, for D >= 0, a
// point before the last D of them; w asterisks when they need more. The
// digits are written from the right into columns already blank. D is a
// constant so that splitting off the decimals is a multiplication.
template <int D>
void right_aligned_number(char* p, int w, bool negative, std::uint64_t u, int n) {
    const int sign = negative ? 1 : 0;
    constexpr int point = D >= 0 ? 1 : 0;
    if (sign + n + point > w) {
        fill_columns(p, '*');
        return;
    }
    char* end = p + w;
    if constexpr (D > 0) {
        constexpr std::uint64_t scale = pow10[static_cast<std::size_t>(D)];
        put_digits(end, u % scale, D);
        end -= D;
        u /= scale;
        n -= D;
    }
    if constexpr (point != 0) *--end = '.';
    put_digits(end, u, n);
    if (negative) end[-n - 1] = '-';
}

// right_aligned_number with d decimals, 0 <= d <= 9.
void right_aligned_fixed(char* p, int w, bool negative, std::uint64_t u, int n, int d) {
    switch (d) {
        case 0:
            return right_aligned_number<0>(p, w, negative, u, n);
        case 1:
            return right_aligned_number<1>(p, w, negative, u, n);
        case 2:
            return right_aligned_number<2>(p, w, negative, u, n);
        case 3:
            return right_aligned_number<3>(p, w, negative, u, n);
        case 4:
            return right_aligned_number<4>(p, w, negative, u, n);
        case 5:
            return right_aligned_number<5>(p, w, negative, u, n);
        case 6:
            return right_aligned_number<6>(p, w, negative, u, n);
        case 7:
            return right_aligned_number<7>(p, w, negative, u, n);
        case 8:
            return right_aligned_number<8>(p, w, negative, u, n);
        default:
            return right_aligned_number<9>(p, w, negative, u, n);
    }
}

}  // namespace

namespace {

// The rare fields, out of the way of the common ones so that those keep
// their registers: integers wider than the scratch bytes, and the reals
// that are not finite.
[[gnu::cold, gnu::noinline]] void wide_int_field(buffer& out, std::int64_t v, int w) {
    right_aligned(out, std::to_string(v), w);
}

[[gnu::cold, gnu::noinline]] void non_finite_field(buffer& out, float v, int w) {
    right_aligned(out, std::isnan(v) ? "NaN" : v < 0 ? "-Inf" : "Inf", w);
}

}  // namespace

void int_field(buffer& out, std::int64_t v, int w) {
    if (w <= 0) return;
    if (static_cast<std::size_t>(w) > buffer::scratch) {
        wide_int_field(out, v, w);
        return;
    }
    const std::uint64_t u = v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    char* p = out.extend(static_cast<std::size_t>(w));
    fill_columns(p, ' ');
    right_aligned_number<-1>(p, w, v < 0, u, digit_count(u));
}

void fixed_field(buffer& out, float v, int w, int d) {
    if (!std::isfinite(v)) {
        non_finite_field(out, v, w);
        return;
    }
    if (w <= 0) return;
    bool overflow = false;
    const std::uint64_t q = scaled_round(v, d, overflow);
    // w <= 20 < buffer::scratch.
    char* p = out.extend(static_cast<std::size_t>(w));
    fill_columns(p, ' ');
    if (overflow) {
        fill_columns(p, '*');
        return;
    }
    // At least d + 1 digits, so that the integer part shows as 0 when it
    // is; the 0 goes when that alone keeps the field to its width.
    int n = std::max(digit_count(q), d + 1);
    const int sign = v < 0 ? 1 : 0;
    if (sign + n + 1 > w && n == d + 1 && q < pow10[static_cast<std::size_t>(d)]) --n;
    right_aligned_fixed(p, w, v < 0, q, n, d);
}

void text_field(buffer& out, std::string_view text, int w) {
    const auto n = static_cast<int>(text.size());
    if (w == 1 && n >= 1) {
        // A residue of the profile: one byte.
        *out.extend(1) = text[0];
        return;
    }
    if (n >= w) {
        literal(out, text.substr(0, static_cast<std::size_t>(w)));
        return;
    }
    right_aligned(out, text, w);
}

void dash_line(buffer& out) {
    constexpr auto n = static_cast<std::size_t>(dash_width);
    char* p = out.extend(n + 1);
    std::memset(p, '-', n);
    p[n] = '\n';
}

void buffer::grow(std::size_t needed) {
    std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
    while (capacity < needed) capacity *= 2;
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

void buffer::reset(std::size_t limit) {
    size_ = 0;
    if (capacity_ <= limit) return;
    data_.reset();
    capacity_ = 0;
}

}  // namespace ts1::fields
