/*
 * Converts between fixed-width text columns and integers, where a decimal number is held as an
 * integer in units of its last place. Parsing is a round trip: the digits are read, the value is
 * formatted again at the width of the text, and the result must equal the text, so the parsers and
 * the formatters here have to change together. Text made of asterisks, which is how a value too
 * wide for its columns is written, gets a status of its own, and text that fits no layout gives a
 * default parsed_field.
 */
#include "testingshift1/report/field_parse.hpp"

#include <charconv>

namespace ts1::report {

namespace {

bool all_asterisks(std::string_view text) {
    return !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
}

// A body that is too long becomes a full field of asterisks and is not cut: "1234" in 3 columns
// gives "***". The width must not be negative, since it is cast to an unsigned size.
std::string right_aligned(const std::string& body, int width) {
    if (static_cast<int>(body.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - body.size(), ' ') + body;
}

// Reads [-]digits[.digits] with at most 18 digits in all; false on anything else.
bool read_number(std::string_view s, bool& negative, std::int64_t& int_part, std::string_view& frac, bool& has_point) {
    negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    const auto point = s.find('.');
    has_point = point != std::string_view::npos;
    const std::string_view whole = s.substr(0, point);
    frac = has_point ? s.substr(point + 1) : std::string_view{};
    // 18 digits stay below 10^18, so neither the integer part nor whole * scale + f in
    // parse_fixed_field can overflow 64 bits.
    if (whole.size() + frac.size() > 18 || (whole.empty() && frac.empty())) return false;
    for (const char c : whole) {
        if (c < '0' || c > '9') return false;
    }
    for (const char c : frac) {
        if (c < '0' || c > '9') return false;
    }
    int_part = 0;
    if (!whole.empty()) std::from_chars(whole.data(), whole.data() + whole.size(), int_part);
    return true;
}

}  // namespace

parsed_field parse_int_field(std::string_view text) {
    if (all_asterisks(text)) return {field_status::asterisks, 0};
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    bool negative = false, has_point = false;
    std::int64_t v = 0;
    std::string_view frac;
    if (!read_number(text.substr(first), negative, v, frac, has_point) || has_point) return {};
    if (negative) v = -v;
    // The comparison turns away spellings that read_number lets through: "007" would be written "
    // 7", and "-0" would be written " 0".
    if (format_int_field(v, static_cast<int>(text.size())) != text) return {};
    return {field_status::value, v};
}

parsed_field parse_fixed_field(std::string_view text, int decimals) {
    if (all_asterisks(text)) return {field_status::asterisks, 0};
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    bool negative = false, has_point = false;
    std::int64_t whole = 0;
    std::string_view frac;
    if (!read_number(text.substr(first), negative, whole, frac, has_point)) return {};
    // The digits after the point must match decimals exactly, which also keeps scale within 10^18
    // below.
    if (!has_point || static_cast<int>(frac.size()) != decimals) return {};
    std::int64_t f = 0;
    std::from_chars(frac.data(), frac.data() + frac.size(), f);
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // "-1.25" with 2 decimals: whole 1, f 25, scale 100, so v is 125 and then -125.
    std::int64_t v = whole * scale + f;
    if (negative) v = -v;
    if (format_fixed_field(v, decimals, static_cast<int>(text.size())) != text) return {};
    return {field_status::value, v};
}

std::string format_int_field(std::int64_t value, int width) { return right_aligned(std::to_string(value), width); }

std::string decimal_text(std::int64_t scaled, int decimals) {
    const bool negative = scaled < 0;
    // Negating as unsigned gives the lowest 64-bit value its magnitude too, where negating the
    // signed number would overflow.
    const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const std::string frac = std::to_string(m % scale);
    std::string out;
    if (negative) out += '-';
    out += std::to_string(m / scale);
    out += '.';
    // Puts back the leading zeros that to_string drops: 1005 with 3 decimals has the remainder 5,
    // which becomes "005" in "1.005". This needs decimals of at least 1, because a remainder of 0
    // still has one digit.
    out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    out += frac;
    return out;
}

std::string format_fixed_field(std::int64_t scaled, int decimals, int width) {
    const std::string body = decimal_text(scaled, decimals);
    // A magnitude below 1 drops its integer part 0 when no column is spare.
    if (static_cast<int>(body.size()) > width) {
        const std::size_t zero = scaled < 0 ? 1 : 0;
        // -50 with 2 decimals in 4 columns: "-0.50" is one too long, so the 0 after the sign goes
        // and "-.50" fits. In 3 columns even that is too long and asterisks result.
        if (body.compare(zero, 2, "0.") == 0) {
            std::string shorter = body.substr(0, zero);
            shorter.append(body, zero + 1);
            return right_aligned(shorter, width);
        }
    }
    return right_aligned(body, width);
}

}  // namespace ts1::report
