// Fixed-width fields: the only code that turns values into output text.
//
// Every output line of the program is a sequence of these fields appended to
// a byte buffer, followed by end_line(). A value too wide for its field shows
// as asterisks and the field keeps its width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fields {

// Integer right-aligned in w columns; w asterisks when sign and digits need more.
void int_field(std::string& out, std::int64_t v, int w);

// Real rounded to d decimals (0 <= d <= 9) from its exact binary value, ties to
// even, right-aligned in w columns (w <= 20). The integer part 0 is dropped when
// no column is spare for it; w asterisks when even that does not fit.
// Infinities and not-a-numbers show as "Inf", "-Inf" and "NaN" right-aligned,
// or asterisks when w is too narrow for them.
void fixed_field(std::string& out, float v, int w, int d);

// Text in w columns: blanks first when shorter, cut to its first w characters
// when longer. Bytes are copied as they are.
void text_field(std::string& out, std::string_view text, int w);

// n blanks.
void blanks(std::string& out, int n);

// A fixed text, copied as it is.
void literal(std::string& out, std::string_view text);

// Ends the current line with a line feed (an empty line when nothing preceded it).
void end_line(std::string& out);

// A whole line of 120 dashes, line feed included.
void dash_line(std::string& out);

}  // namespace fields
