// Quoting of bytes for messages, so that any content of a file shows
// unambiguously on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// `bytes` between two `mark` characters. Printable ASCII stands as it is;
// the mark and the backslash get a backslash before them; every other byte
// is written \xNN with lower-case hexadecimal digits.
std::string quote(std::string_view bytes, char mark = '"');

}  // namespace tools
