// Reading back the fixed-width fields of the run's output lines.
//
// A field is accepted only in the exact form the run writes it: the value,
// formatted again into a field of the same width, must give the same text.
// That rejects leading zeros, misplaced blanks, a missing integer part where a
// column was spare for it, and any other deviation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ts1::report {

enum class field_status { value, asterisks, malformed };

struct parsed_field {
    field_status status = field_status::malformed;
    std::int64_t value = 0;  // integer fields: the value; fixed-point: value × 10^decimals
};

// An integer field: blanks, an optional "-", digits; or all asterisks.
parsed_field parse_int_field(std::string_view text);

// A fixed-point field with `decimals` decimals (1..6); the value comes back
// scaled by 10^decimals, so "  2.631" with 3 decimals gives 2631.
parsed_field parse_fixed_field(std::string_view text, int decimals);

// The field text for an integer or a scaled fixed-point value, as the run
// writes it (asterisks when it does not fit `width`).
std::string format_int_field(std::int64_t value, int width);
std::string format_fixed_field(std::int64_t scaled, int decimals, int width);

// "0.457" for (457, 3): a scaled value written with its decimals, no padding.
std::string decimal_text(std::int64_t scaled, int decimals);

}  // namespace ts1::report
