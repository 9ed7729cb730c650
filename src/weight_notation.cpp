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

// The digest of an item whose value is not needed.
struct no_digest {
    void sign(bool) {}
    void digit(char, bool) {}
    void exp_sign(bool) {}
    void exp_digit(char) {}
};

// The digest of a short item: its first 19 significant digits as an
// integer m, the item worth m x 10^(exponent - fraction digits) while no
// more were seen.
struct short_digest {
    bool negative = false;
    std::uint64_t m = 0;
    int significant = 0;
    int fraction_digits = 0;
    bool exp_negative = false;
    int exponent = 0;  // held below 10^6: more is out of the range of floats, and of the quick route
    bool too_long = false;  // more than 19 significant digits: m does not hold them

    void sign(bool neg) { negative = neg; }
    void digit(char c, bool in_fraction) {
        if (m != 0 || c != '0') ++significant;
        if (significant > 19) {
            too_long = true;
            return;
        }
        m = m * 10 + static_cast<std::uint64_t>(c - '0');
        fraction_digits += in_fraction ? 1 : 0;
    }
    void exp_sign(bool neg) { exp_negative = neg; }
    void exp_digit(char c) { exponent = std::min(exponent * 10 + (c - '0'), 1000000); }
};

// An item whose notation is not the number notation may be one of the words.
bool is_word(std::string_view item) {
    if (!item.empty() && (item[0] == '+' || item[0] == '-')) item.remove_prefix(1);
    return equals_ignoring_case(item, "inf") || equals_ignoring_case(item, "infinity") ||
           equals_ignoring_case(item, "nan");
}

}  // namespace

bool is_number_item(std::string_view item) {
    notation s = notation::start;
    no_digest d;
    const char* const end = item.data() + item.size();
    return (read_notation(item.data(), end, s, d) == end && complete(s)) || is_word(item);
}

bool parse_weight(std::string_view item, float& value) {
    notation s = notation::start;
    short_digest d;
    const char* const end = item.data() + item.size();
    if (read_notation(item.data(), end, s, d) == end && complete(s)) {
        if (d.m == 0 && !d.too_long) {
            value = d.negative ? -0.0f : 0.0f;
        } else if (d.too_long || !quick_decimal(d.m, (d.exp_negative ? -d.exponent : d.exponent) - d.fraction_digits,
                                                d.negative, value)) {
            std::string_view body = item;
            if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
            value = convert_decimal(d.negative, body);
        }
        return true;
    }
    if (!is_word(item)) return false;
    const bool negative = item[0] == '-';
    const char first = item[(item[0] == '+' || negative) ? 1 : 0];
    if (first == 'n' || first == 'N') {
        value = negative ? -NAN : NAN;
    } else {
        value = negative ? -INFINITY : INFINITY;
    }
    return true;
}

void long_item::feed(std::string_view piece) {
    if (head_.size() < head_limit) head_.append(piece.substr(0, head_limit - head_.size()));
    read_notation(piece.data(), piece.data() + piece.size(), state_, *this);
}

bool long_item::value(float& v) const {
    if (!complete(state_)) return false;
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

void long_item::exp_digit(char c) {
    if (exponent_ < 1000000000LL) exponent_ = exponent_ * 10 + (c - '0');
}

}  // namespace ts1
