// The number notation of the weight files: the class of every byte, which
// every check of an item reads, and the one state machine over those
// classes that decides whether an item is a number and gives its nearest
// float.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ts1 {

// Byte classes of the weight files. An item is a run of bytes of the first
// five classes; the last three separate items.
enum : unsigned char {
    word_byte,      // part of an item, but of no number but the words inf, infinity and nan
    digit_byte,     // 0-9
    sign_byte,      // + -
    point_byte,     // .
    exponent_byte,  // e E d D
    blank_byte,     // blank, tab, carriage return
    lf_byte,        // line feed
    comma_byte,     // comma
    byte_classes    // how many there are
};

constexpr std::array<unsigned char, 256> make_byte_classes() {
    std::array<unsigned char, 256> t{};
    for (unsigned char c = '0'; c <= '9'; ++c) t[c] = digit_byte;
    t['+'] = sign_byte;
    t['-'] = sign_byte;
    t['.'] = point_byte;
    for (const unsigned char c : {'e', 'E', 'd', 'D'}) t[c] = exponent_byte;
    t[' '] = blank_byte;
    t['\t'] = blank_byte;
    t['\r'] = blank_byte;
    t['\n'] = lf_byte;
    t[','] = comma_byte;
    return t;
}

inline constexpr std::array<unsigned char, 256> byte_class = make_byte_classes();

inline unsigned char class_of(char c) { return byte_class[static_cast<unsigned char>(c)]; }

// True when the byte is part of an item.
inline bool in_item(char c) { return class_of(c) < blank_byte; }

// True when an item starts at bytes[i], i > 0: bytes[i] is part of an item
// and the byte before it is not.
inline bool item_starts_at(std::string_view bytes, std::size_t i) { return in_item(bytes[i]) && !in_item(bytes[i - 1]); }

// Where the state machine of the number notation stands after the bytes of
// an item read so far: an optional sign, digits with an optional point (at
// least one digit), an optional exponent letter with an optional sign and at
// least one digit.
enum class notation : unsigned char {
    start,
    sign,         // + or - first
    int_digits,   // digits before any point
    int_point,    // a point after digits
    bare_point,   // a point with no digit before it
    frac_digits,  // digits after the point
    mark,         // the exponent letter
    exp_sign,     // the exponent's sign
    exp_digits,   // the exponent's digits
    bad           // no longer a number
};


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
inline constexpr auto notation_table = [] {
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
    while (p < end) {
        const char c = *p;
        const unsigned char k = class_of(c);
        if (k >= blank_byte) break;
        const notation from = s;
        s = notation_table[static_cast<int>(from)][k];
        ++p;
        switch (s) {
            case notation::sign:
                d.sign(c == '-');
                break;
            case notation::int_digits:
                d.digit(c, false);
                break;
            case notation::frac_digits:
                d.digit(c, true);
                break;
            case notation::exp_sign:
                d.exp_sign(c == '-');
                break;
            case notation::exp_digits:
                d.exp_digit(c);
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

// One weight item converted to the nearest float, or false when the item is
// not in one of the accepted notations: the number notation above; or inf,
// infinity, nan in any case, with an optional sign.
bool parse_weight(std::string_view item, float& value);

// True when item is a number in one of the accepted notations (its value
// is not needed).
bool is_number_item(std::string_view item);

// An item too long for the read buffer, taken in pieces: its notation is
// checked as it goes, and of its digits only the first 800 significant ones
// are kept, with a mark for any non-zero digit after them. That decides the
// nearest float exactly, since no float, nor any midpoint between two floats,
// needs more than about 120 significant digits. (The words are shorter than
// any item taken so.)
class long_item {
public:
    // Takes the next bytes of the item (none of them a separator).
    void feed(std::string_view piece);
    // The first bytes of the item, for a message.
    std::string_view head() const { return head_; }
    // True once the bytes seen can no longer be a number.
    bool failed() const { return state_ == notation::bad; }

    // The item's value, or false when it is not a number.
    bool value(float& v) const;

private:
    // What the state machine calls for the bytes it takes.
    template <class Digest>
    friend const char* read_notation(const char* p, const char* end, notation& s, Digest& d);
    void sign(bool negative) { negative_ = negative; }
    void digit(char c, bool in_fraction);
    void exp_sign(bool negative) { exp_negative_ = negative; }
    void exp_digit(char c);

    static constexpr std::size_t head_limit = 48;  // bytes of the head kept

    std::string head_;
    notation state_ = notation::start;
    bool negative_ = false;
    std::string digits_;                // first significant digits
    bool sticky_ = false;               // a non-zero digit after them
    long long int_significant_ = 0;     // significant digits before the point
    long long frac_leading_zeros_ = 0;  // zeros after the point before the first significant digit
    bool exp_negative_ = false;
    long long exponent_ = 0;
};

}  // namespace ts1
