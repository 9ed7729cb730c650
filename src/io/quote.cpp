/*
 * Puts bytes between two marks, with a backslash before a mark or backslash inside and \x with two
 * digits for bytes outside 0x20 to 0x7E: a line feed becomes \x0a.
 */
#include "testingshift1/io/quote.hpp"

namespace tools {

std::string quote(std::string_view bytes, char mark) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(1, mark);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == mark || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    out += mark;
    return out;
}

}  // namespace tools
