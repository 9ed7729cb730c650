#include "testingshift1/fields.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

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

void fill(char* p, int n, char c) {
    for (int i = 0; i < n; ++i) p[i] = c;
}

// Writes the decimal digits of u ending just before p[end]; returns the
// index of the first digit, or -1 when they do not fit in p[0..end).
int digits_before(char* p, int end, std::uint64_t u) {
    int i = end;
    do {
        if (i == 0) return -1;
        p[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    return i;
}

}  // namespace

void int_field(buffer& out, std::int64_t v, int w) {
    if (w <= 0) return;
    char* p = out.extend(static_cast<std::size_t>(w));
    const std::uint64_t u = v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    int i = digits_before(p, w, u);
    if (i >= 0 && v < 0) i = i == 0 ? -1 : i - 1;
    if (i < 0) {
        fill(p, w, '*');
        return;
    }
    if (v < 0) p[i] = '-';
    fill(p, i, ' ');
}

void fixed_field(buffer& out, float v, int w, int d) {
    if (std::isnan(v)) {
        right_aligned(out, "NaN", w);
        return;
    }
    if (std::isinf(v)) {
        right_aligned(out, v < 0 ? "-Inf" : "Inf", w);
        return;
    }
    if (w <= 0) return;
    bool overflow = false;
    const std::uint64_t q = scaled_round(v, d, overflow);
    char* p = out.extend(static_cast<std::size_t>(w));
    const std::uint64_t scale = pow10[static_cast<std::size_t>(d)];
    const std::uint64_t ipart = q / scale;
    std::uint64_t fpart = q % scale;
    const int sign = v < 0 ? 1 : 0;
    // Decimals and point from the right, then the integer part; the integer
    // part 0 only when a column is spare for it.
    int i = w - d - 1;
    if (overflow || i < sign) {
        fill(p, w, '*');
        return;
    }
    for (int j = w - 1; j > i; --j) {
        p[j] = static_cast<char>('0' + fpart % 10);
        fpart /= 10;
    }
    p[i] = '.';
    if (ipart != 0 || i > sign) {
        i = digits_before(p, i, ipart);
        if (i < sign) {
            fill(p, w, '*');
            return;
        }
    }
    if (sign != 0) p[--i] = '-';
    fill(p, i, ' ');
}

void text_field(buffer& out, std::string_view text, int w) {
    const auto n = static_cast<int>(text.size());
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
