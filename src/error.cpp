/*
 * Builds error messages, the exceptions that carry them, and printable forms of arbitrary bytes.
 * The text of a file failure grows in steps (name, what failed, system reason) before the
 * exception stores it beside the file and error number. The two printing functions share one hex
 * escape but let different bytes through.
 */
#include "testingshift1/error.hpp"

#include <cstring>
#include <utility>

namespace ts1 {

namespace {

std::string where(const std::string& file, std::size_t line, const std::string& what) {
    if (line == 0) return file + ": " + what;
    return file + ": line " + std::to_string(line) + ": " + what;
}

}  // namespace

error::error(const std::string& file, std::size_t line, const std::string& what)
    : std::runtime_error(where(file, line, what)) {}

error::error(const std::string& what, std::string file, int err)
    : std::runtime_error(what), file_(std::move(file)), err_(err) {}

std::string with_reason(const std::string& what, int err) {
    if (err == 0) return what;
    return what + ": " + std::strerror(err);
}

error file_failure(const std::string& file, std::string_view what, int err) {
    std::string message = file;
    message += ": ";
    message += what;
    return error(with_reason(message, err), file, err);
}

same_file_error::same_file_error(const std::string& output, const std::string& input)
    : error(output + ": is the same file as the input " + input + "; nothing was written") {}

namespace {

// A byte as \xNN, lower-case hexadecimal digits.
void append_hex(std::string& out, unsigned char b) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
}

}  // namespace

// The limit counts input bytes before escaping, so the result can be longer: with most 2, mark '
// and backslash escapes, a'b gives 'a\'...'.
std::string quoted(std::string_view bytes, const quoting& how) {
    const bool cut = bytes.size() > how.most;
    if (cut) bytes = bytes.substr(0, how.most);
    const bool backslash = how.escape_marks == quoting::escape::backslash;
    std::string out(1, how.mark);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const bool mark = c == how.mark || c == '\\';
        // Without backslash escapes a mark goes to hex, ' as \x27, so it cannot pass for the
        // closing one.
        if (mark && backslash) {
            out += '\\';
            out += c;
        } else if (!mark && b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            append_hex(out, b);
        }
    }
    if (cut) out += "...";
    out += how.mark;
    return out;
}

std::string one_line(std::string_view message) {
    std::string line;
    for (const char c : message) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole; a line feed becomes
        // \x0a.
        if ((b >= 0x20 && b != 0x7F) || c == '\t') {
            line += c;
        } else {
            append_hex(line, b);
        }
    }
    return line;
}

}  // namespace ts1
