// The names map that fasta-to-stdin writes and report-html reads: a header
// line, then per record its name field, its identifier and its length, each
// line's fields separated by tabs.
#pragma once

#include <string_view>

namespace ts1::io {

inline constexpr std::string_view names_map_header = "name_field\tidentifier\tlength";

// A byte of a header that the tab-separated tables (this map and ts1's)
// show as a blank: a tab or any other control character.
constexpr bool shown_as_blank(unsigned char c) { return c < ' ' || c == 0x7F; }

}  // namespace ts1::io
