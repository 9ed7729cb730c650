// The entry of every tool: runs its body and turns the outcome into
// messages and an exit status.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Thrown by the option parser for "-h" or "--help".
struct help_requested {};

// A wrong command line. Exit status 2, with a hint to --help. Every other
// failure of a run is a ts1::error (exit status 1).
class usage_error : public std::runtime_error {
public:
    explicit usage_error(const std::string& what) : std::runtime_error(what) {}
};

struct tool_info {
    std::string_view name;  // the prefix of every message
    std::string_view help;  // printed for --help
};

using tool_body = std::function<void(const std::vector<std::string_view>& args)>;

// Runs `body` with the arguments after the program name and returns the
// exit status:
//   0  the body returned, or help was asked for: the help text goes to `out`;
//   1  ts1::error or any other failure: "NAME: MESSAGE" on `err`; also a
//      failed write of `out`, by the body or of the help text: "NAME:
//      standard output: write error: REASON", the system's reason when it
//      is known;
//   2  usage_error: "NAME: MESSAGE" and "Try 'NAME --help'." on `err`.
int run_tool(const tool_info& tool, const std::vector<std::string_view>& args, const tool_body& body, std::ostream& out,
             std::ostream& err);

// The same for main(): standard output and error; a closed pipe and a write
// past the file-size limit are write errors rather than death by SIGPIPE or
// SIGXFSZ.
int run_tool(const tool_info& tool, int argc, char** argv, const tool_body& body);

}  // namespace tools
