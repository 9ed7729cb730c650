#include "weight_notation.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ts1 {

// The state after s on a byte of item class k (below blank_byte).
constexpr notation next_notation(notation s, unsigned char k) {
    using enum notation;
    const bool digit = k == digit_byte;
    switch (s) {
        case start:
            if (k == sign_byte) return sign;
            [[fallthrough]];
        case sign:
            return digit ? int_digits : k == point_byte ? bare_point : bad;
        case int_digits:
            return digit ? int_digits : k == point_byte ? int_point : k == exponent_byte ? mark : bad;
        case int_point:
        case frac_digits:
            return digit ? frac_digits : k == exponent_byte ? mark : bad;
        case bare_point:
            return digit ? frac_digits : bad;
        case mark:
            if (k == sign_byte) return exp_sign;
            [[fallthrough]];
        case exp_sign:
        case exp_digits:
            return digit ? exp_digits : bad;
        case bad:
            return bad;
    }
    return bad;
}

constexpr int notation_states = static_cast<int>(notation::bad) + 1;

// next_notation as a table: state by item byte class.
constexpr auto notation_table = [] {
    std::array<std::array<notation, blank_byte>, notation_states> t{};
    for (int s = 0; s < notation_states; ++s) {
        for (unsigned char k = 0; k < blank_byte; ++k) t[s][k] = next_notation(static_cast<notation>(s), k);
    }
    return t;
}();

// Reads the bytes of an item from p on, up to the first separator or end,
// through the state machine from s (left where it stands), and hands what
// they hold to the digest d: d.sign(negative), d.digit(c, in_fraction),
// d.exp_sign(negative), d.exp_digit(c). Returns where it stopped: at the
// separator, at end, or after the byte that made the item no number.
template <class Digest>
const char* read_notation(const char* p, const char* end, notation& s, Digest& d) {
    // A digit leaves a state of digits as it is: a run of them is taken in
    // a loop of its own, which does not wait for each byte's table lookup.
    const auto digits = [&](bool in_fraction) {
        while (p < end && class_of(*p) == digit_byte) d.digit(*p++, in_fraction);
    };
    while (p < end) {
        const char c = *p;
        const unsigned char k = class_of(c);
        if (k >= blank_byte) break;
        s = notation_table[static_cast<int>(s)][k];
        ++p;
        switch (s) {
            case notation::sign:
                d.sign(c == '-');
                break;
            case notation::int_digits:
                d.digit(c, false);
                digits(false);
                break;
            case notation::frac_digits:
                d.digit(c, true);
                digits(true);
                break;
            case notation::exp_sign:
                d.exp_sign(c == '-');
                break;
            case notation::exp_digits:
                d.exp_digit(c);
                while (p < end && class_of(*p) == digit_byte) d.exp_digit(*p++);
                break;
            case notation::bad:
                return p;
            default:
                break;
        }
    }
    return p;
}

// True when the bytes read so far are a whole number.
constexpr bool complete(notation s) {
    return s == notation::int_digits || s == notation::int_point || s == notation::frac_digits ||
           s == notation::exp_digits;
}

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

const char* number_end(const char* p, const char* end) {
    notation s = notation::start;
    no_digest d;
    const char* q = read_notation(p, end, s, d);
    if (complete(s) && (q == end || !in_item(*q))) return q;
    while (q < end && in_item(*q)) ++q;
    return is_word({p, static_cast<std::size_t>(q - p)}) ? q : nullptr;
}

const char* weight_end(const char* p, const char* end, float& value) {
    notation s = notation::start;
    short_digest d;
    const char* q = read_notation(p, end, s, d);
    if (complete(s) && (q == end || !in_item(*q))) {
        if (d.m == 0 && !d.too_long) {
            value = d.negative ? -0.0f : 0.0f;
        } else if (d.too_long || !quick_decimal(d.m, (d.exp_negative ? -d.exponent : d.exponent) - d.fraction_digits,
                                                d.negative, value)) {
            std::string_view body(p, static_cast<std::size_t>(q - p));
            if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
            value = convert_decimal(d.negative, body);
        }
        return q;
    }
    while (q < end && in_item(*q)) ++q;
    const std::string_view item(p, static_cast<std::size_t>(q - p));
    if (!is_word(item)) return nullptr;
    const bool negative = item[0] == '-';
    const char first = item[(item[0] == '+' || negative) ? 1 : 0];
    value = (first == 'n' || first == 'N') ? (negative ? -NAN : NAN) : (negative ? -INFINITY : INFINITY);
    return q;
}

bool is_number_item(std::string_view item) {
    const char* const end = item.data() + item.size();
    return number_end(item.data(), end) == end;
}

bool parse_weight(std::string_view item, float& value) {
    const char* const end = item.data() + item.size();
    return weight_end(item.data(), end, value) == end;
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
