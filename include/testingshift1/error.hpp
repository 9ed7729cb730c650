// How the library fails: one error type for every run that cannot be
// completed, and one way of quoting bytes in its messages.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ts1 {

// A run that cannot be completed: a file that cannot be opened, read or
// written, bad input, an inconsistent plan. what() is the whole message the
// user sees, without the program's name, which the front end puts in front.
class error : public std::runtime_error {
public:
    explicit error(const std::string& what) : std::runtime_error(what) {}
    // "FILE: line N: WHAT", or "FILE: WHAT" when `line` is 0.
    error(const std::string& file, std::size_t line, const std::string& what);
    // The message `what`, for a failure the system reported for `file` with
    // the error number `err`.
    error(const std::string& what, std::string file, int err);

    // The system's error number when opening, reading or writing failed; 0
    // for a problem with what a file holds.
    int error_number() const noexcept { return err_; }
    // The file as messages name it (empty when error_number() is 0).
    const std::string& file() const noexcept { return file_; }

private:
    std::string file_;
    int err_ = 0;
};

// "FILE: WHAT: TEXT OF err" as an error of `file` with the error number
// `err`; "FILE: WHAT" when `err` is 0.
error file_failure(const std::string& file, std::string_view what, int err);

// `what` with the text of the system error `err` appended as ": TEXT" when
// it is not 0.
std::string with_reason(const std::string& what, int err);

// An output that is the same file as one of the run's inputs, so that
// writing it would change what the run reads. what() is "<output>: is the
// same file as the input <input>; nothing was written"; error_number() is 0.
class same_file_error : public error {
public:
    same_file_error(const std::string& output, const std::string& input);
};

// How quoted() writes bytes.
struct quoting {
    char mark = '"';  // the character before and after the bytes
    // How the mark and the backslash are written: with a backslash before
    // them, or as the other bytes outside printable ASCII, \xNN.
    enum class escape { backslash, hex } escape_marks = escape::backslash;
    // The most bytes shown; longer bytes are cut there and "..." follows
    // them inside the marks.
    std::size_t most = std::string_view::npos;
};

// `bytes` between two marks for a message, so that any content of a file
// shows unambiguously on a terminal: printable ASCII stands as it is, the
// mark and the backslash are escaped as `how` says, every other byte is
// written \xNN with lower-case hexadecimal digits.
std::string quoted(std::string_view bytes, const quoting& how = {});

// A message as one line: the names in it are the user's bytes, and a line
// end or other control character in a name (a tab aside) is written \xNN;
// every other byte stands as it is.
std::string one_line(std::string_view message);

}  // namespace ts1
