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


// One weight item converted to the nearest float, or false when the item is
// not in one of the accepted notations: the number notation above; or inf,
// infinity, nan in any case, with an optional sign.
bool parse_weight(std::string_view item, float& value);

// True when item is a number in one of the accepted notations (its value
// is not needed).
bool is_number_item(std::string_view item);

// The end of the item at p (at the first separator or at end) when it is a
// number in one of the accepted notations, or nullptr when it is not.
const char* number_end(const char* p, const char* end);

// The same, with the number's nearest float in value.
const char* weight_end(const char* p, const char* end, float& value);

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
    // What the state machine (read_notation, in the source) calls for the
    // bytes it takes.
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
