/*
 * Composes the messages of the tools' exceptions in full before the base class takes them, as
 * file, optional line, problem and optional system reason.
 */
#include "testingshift1/io/tool_error.hpp"

#include <cstring>

namespace tools {

namespace {
std::string where(const std::string& file, std::size_t line, const std::string& what) {
    if (line == 0) return file + ": " + what;
    return file + ": line " + std::to_string(line) + ": " + what;
}
}  // namespace

tool_error::tool_error(const std::string& file, std::size_t line, const std::string& what)
    : std::runtime_error(where(file, line, what)) {}

io_error::io_error(const std::string& file, const std::string& what, int err)
    : tool_error(with_reason(file + ": " + what, err)), file_(file), err_(err) {}

std::string with_reason(const std::string& what, int err) {
    // Error number 0 means no system reason; strerror would still return a text for it.
    if (err == 0) return what;
    return what + ": " + std::strerror(err);
}

}  // namespace tools
