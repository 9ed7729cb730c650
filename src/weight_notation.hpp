// The number notation of the weight files: which bytes separate items, and
// how one item becomes the nearest float.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ts1 {

// Byte classes of the weight files: part of an item, a blank (blank, tab,
// carriage return), a line feed, a comma.
enum : unsigned char { item_byte, blank_byte, lf_byte, comma_byte };

constexpr std::array<unsigned char, 256> make_byte_classes() {
    std::array<unsigned char, 256> t{};
    t[' '] = blank_byte;
    t['\t'] = blank_byte;
    t['\r'] = blank_byte;
    t['\n'] = lf_byte;
    t[','] = comma_byte;
    return t;
}

inline constexpr std::array<unsigned char, 256> byte_class = make_byte_classes();

// True when the byte is part of an item.
inline bool in_item(char c) { return byte_class[static_cast<unsigned char>(c)] == item_byte; }

// One weight item converted to the nearest float, or false when the item is
// not in one of the accepted notations: an optional sign, digits with an
// optional point, an optional exponent with e, E, d or D; or inf, infinity,
// nan in any case.
bool parse_weight(std::string_view item, float& value);

// True when item is a number in one of the accepted notations (its value
// is not needed).
bool is_number_item(std::string_view item);

// The common item at p in one pass: sign, at most 19 significant digits with
// an optional point, an optional e or E exponent, ended by a separator before
// end. Returns the end of the item with value set, or nullptr to leave the
// item to parse_weight (other notations, long items, an item cut by end, or
// no quick exact conversion).
const char* quick_item(const char* p, const char* end, float& value);

// An item too long for the read buffer, taken in pieces: its notation is
// checked as it goes, and of its digits only the first 800 significant ones
// are kept, with a mark for any non-zero digit after them. That decides the
// nearest float exactly, since no float, nor any midpoint between two floats,
// needs more than about 120 significant digits.
class long_item {
public:
    void feed(std::string_view piece);
    // The first bytes of the item, for a message.
    std::string_view head() const { return head_; }
    // True once the bytes seen can no longer be a number.
    bool failed() const { return state_ == bad; }

    // The item's value, or false when it is not a number.
    bool value(float& v) const;

private:
    enum state { start, sign, int_digits, point, frac_digits, mark, exp_sign, exp_digits, bad };

    void digit(char c, bool in_fraction);

    void step(char c);

    std::string head_;
    state state_ = start;
    bool negative_ = false;
    std::string digits_;   // first significant digits
    bool sticky_ = false;  // a non-zero digit after them
    long long mantissa_digits_ = 0;
    long long int_significant_ = 0;     // significant digits before the point
    long long frac_leading_zeros_ = 0;  // zeros after the point before the first significant digit
    bool exp_negative_ = false;
    long long exponent_ = 0;
};

}  // namespace ts1
