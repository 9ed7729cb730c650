// The two ways a tool fails. Both carry the whole message the user sees,
// without the tool's name, which the tool entry puts in front.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tools {

// A run that cannot be completed: bad input, a file that cannot be read or
// written. Exit status 1.
class tool_error : public std::runtime_error {
public:
    explicit tool_error(const std::string& what) : std::runtime_error(what) {}
    // "FILE: line N: WHAT", or "FILE: WHAT" when `line` is 0.
    tool_error(const std::string& file, std::size_t line, const std::string& what);
};

// A file the system refused to open or read: the message as tool_error
// has it, and the file and the system's error number, for front ends that
// report such a failure in a form of their own.
class io_error : public tool_error {
public:
    // "FILE: WHAT: TEXT OF err"
    io_error(const std::string& file, const std::string& what, int err);

    const std::string& file() const { return file_; }
    int error_number() const { return err_; }

private:
    std::string file_;
    int err_;
};

// A wrong command line. Exit status 2, with a hint to --help.
class usage_error : public std::runtime_error {
public:
    explicit usage_error(const std::string& what) : std::runtime_error(what) {}
};

// "FILE: REASON" with the text of the system error `err` appended as
// ": TEXT" when it is not 0.
std::string with_reason(const std::string& what, int err);

}  // namespace tools
