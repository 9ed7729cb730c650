#include "weight_notation.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ts1 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower[i]) return false;
    }
    return true;
}

// Converts an item of the decimal notation through the standard library:
// exact for any number of digits. from_chars knows neither a leading '+'
// nor the exponent letters d and D.
float convert_decimal(bool negative, std::string_view body) {
    char small[64];
    std::string large;
    char* text = small;
    if (body.size() + 2 > sizeof small) {
        large.resize(body.size() + 2);
        text = large.data();
    }
    std::size_t n = 0;
    if (negative) text[n++] = '-';
    for (const char c : body) text[n++] = (c == 'd' || c == 'D') ? 'e' : c;
    text[n] = '\0';
    float value = 0;
    const auto res = std::from_chars(text, text + n, value, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == text + n) return value;
    // Out of range: strtof gives infinity on overflow and the nearest
    // subnormal or zero on underflow, as the nearest float requires.
    errno = 0;
    return std::strtof(text, nullptr);
}

constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The nearest float of m × 10^e10 when a quick exact route exists: m and
// 10^|e10| are exact doubles, so one multiplication or division rounds the
// exact value to the nearest double. Rounding that double to float gives the
// nearest float unless it fell exactly on the midpoint between two floats,
// and that case (and subnormal or overflowing results) is left to the exact
// conversion.
bool quick_decimal(std::uint64_t m, int e10, bool negative, float& value) {
    if (m > (std::uint64_t{1} << 53) || e10 < -22 || e10 > 22) return false;
    double r = static_cast<double>(m);
    r = e10 < 0 ? r / exact_pow10[-e10] : r * exact_pow10[e10];
    if (r != 0.0 && (r < 0x1p-126 || r > 0x1.fffffep127)) return false;
    if ((std::bit_cast<std::uint64_t>(r) & 0x1FFFFFFF) == 0x10000000) return false;
    const auto f = static_cast<float>(r);
    value = negative ? -f : f;
    return true;
}

}  // namespace

const char* quick_item(const char* p, const char* end, float& value) {
    const char* const start = p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t m = 0;
    int significant = 0;
    int e10 = 0;
    const char* digits_start = p;
    while (p < end && is_digit(*p)) {
        if (m != 0 || *p != '0') ++significant;
        m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
        if (significant > 19) return nullptr;
    }
    std::ptrdiff_t digits = p - digits_start;
    if (p < end && *p == '.') {
        const char* frac_start = ++p;
        while (p < end && is_digit(*p)) {
            if (m != 0 || *p != '0') ++significant;
            m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
            if (significant > 19) return nullptr;
        }
        digits += p - frac_start;
        e10 = -static_cast<int>(p - frac_start);
    }
    if (digits == 0) return nullptr;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p < end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
        const char* exp_start = p;
        int exp = 0;
        while (p < end && is_digit(*p) && p - exp_start < 4) exp = exp * 10 + (*p++ - '0');
        if (p == exp_start) return nullptr;
        e10 += exp_negative ? -exp : exp;
    }
    if (p == end || byte_class[static_cast<unsigned char>(*p)] == item_byte) return nullptr;
    if (m == 0) {
        value = negative ? -0.0f : 0.0f;
        return p;
    }
    if (!quick_decimal(m, e10, negative, value)) {
        std::string_view body(start, static_cast<std::size_t>(p - start));
        if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
        value = convert_decimal(negative, body);
    }
    return p;
}

bool is_number_item(std::string_view item) {
    std::size_t i = 0;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) ++i;
    const std::string_view body = item.substr(i);
    if (!body.empty() && !is_digit(body[0]) && body[0] != '.') {
        return equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
               equals_ignoring_case(body, "nan");
    }
    std::size_t digits = 0;
    while (i < item.size() && is_digit(item[i])) ++i, ++digits;
    if (i < item.size() && item[i] == '.') {
        ++i;
        while (i < item.size() && is_digit(item[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i == item.size()) return true;
    const char m = item[i];
    if (m != 'e' && m != 'E' && m != 'd' && m != 'D') return false;
    ++i;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < item.size() && is_digit(item[i])) ++i, ++exp_digits;
    return exp_digits > 0 && i == item.size();
}

bool parse_weight(std::string_view item, float& value) {
    if (!is_number_item(item)) return false;
    const bool negative = item[0] == '-';
    std::string_view body = item;
    if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
    if (body[0] == 'n' || body[0] == 'N') {
        value = negative ? -NAN : NAN;
    } else if (body[0] == 'i' || body[0] == 'I') {
        value = negative ? -INFINITY : INFINITY;
    } else {
        value = convert_decimal(negative, body);
    }
    return true;
}

void long_item::feed(std::string_view piece) {
    for (const char c : piece) {
        if (head_.size() < 48) head_ += c;
        step(c);
    }
}

bool long_item::value(float& v) const {
    const bool complete = (state_ == int_digits || state_ == point || state_ == frac_digits || state_ == exp_digits) &&
                          mantissa_digits_ > 0;
    if (!complete) return false;
    if (digits_.empty()) {
        v = negative_ ? -0.0f : 0.0f;
        return true;
    }
    // 0.DIGITS × 10^(point + exponent), with a trailing 1 for dropped non-zero digits.
    const long long scale = int_significant_ > 0 ? int_significant_ : -frac_leading_zeros_;
    long long e = scale + (exp_negative_ ? -exponent_ : exponent_);
    e = std::clamp(e, -1000000000LL, 1000000000LL);
    std::string text = "0." + digits_ + (sticky_ ? "1" : "") + "e" + std::to_string(e);
    v = convert_decimal(negative_, text);
    return true;
}

void long_item::digit(char c, bool in_fraction) {
    ++mantissa_digits_;
    const bool significant = !digits_.empty() || c != '0';
    if (!significant) {
        if (in_fraction && int_significant_ == 0) ++frac_leading_zeros_;
        return;
    }
    if (!in_fraction) ++int_significant_;
    if (digits_.size() < 800) {
        digits_ += c;
    } else if (c != '0') {
        sticky_ = true;
    }
}

void long_item::step(char c) {
    const bool d = c >= '0' && c <= '9';
    switch (state_) {
        case start:
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                state_ = sign;
                return;
            }
            [[fallthrough]];
        case sign:
            if (d) {
                digit(c, false);
                state_ = int_digits;
            } else {
                state_ = c == '.' ? point : bad;
            }
            return;
        case int_digits:
            if (d) {
                digit(c, false);
            } else if (c == '.') {
                state_ = point;
            } else {
                state_ = (c == 'e' || c == 'E' || c == 'd' || c == 'D') ? mark : bad;
            }
            return;
        case point:
        case frac_digits:
            if (d) {
                digit(c, true);
                state_ = frac_digits;
            } else if ((c == 'e' || c == 'E' || c == 'd' || c == 'D') && mantissa_digits_ > 0) {
                state_ = mark;
            } else {
                state_ = bad;
            }
            return;
        case mark:
            if (c == '+' || c == '-') {
                exp_negative_ = c == '-';
                state_ = exp_sign;
                return;
            }
            [[fallthrough]];
        case exp_sign:
        case exp_digits:
            if (d) {
                if (exponent_ < 1000000000LL) exponent_ = exponent_ * 10 + (c - '0');
                state_ = exp_digits;
            } else {
                state_ = bad;
            }
            return;
        case bad:
            return;
    }
}

}  // namespace ts1
