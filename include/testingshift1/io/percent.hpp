// Bytes that would break a field of a line (a blank, a tab, a line end, the
// '%' itself) written as '%' and two hexadecimal digits, and read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ts1::io {

// `s` with every byte for which `escape` holds written as %XX (upper case).
template <class Escape>
std::string percent_encoded(std::string_view s, Escape escape) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (escape(u)) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// `s` with every %XX read back as its byte; nothing when a '%' is not
// followed by two hexadecimal digits.
std::optional<std::string> percent_decoded(std::string_view s);

}  // namespace ts1::io
