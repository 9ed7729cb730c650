// Line-by-line reading of the run's text files, with the file's label and the
// current line number at hand for error messages.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace report_html {

// An input file that does not have the layout it should have, or that
// disagrees with another file of the same run. what() reads
// "FILE: line N: what is wrong" (without "line N: " when no line applies).
class input_error : public std::runtime_error {
public:
    input_error(const std::string& file, std::size_t line, const std::string& what);
};

// Yields the lines of a file or of a text in memory, without their line feeds.
// Lines are split at line feeds only: every other byte, a carriage return
// included, belongs to its line. The view returned by next() stays valid until
// the following call.
class line_reader {
public:
    // Reads the file at `path`; `label` names it in messages. Throws
    // input_error when the file cannot be opened.
    line_reader(const std::filesystem::path& path, std::string label);
    // Reads `text`, which must outlive the reader.
    static line_reader of_text(std::string_view text, std::string label) { return line_reader(text, std::move(label), 0); }
    ~line_reader();
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    // A last line without a line feed is accepted as a line when `allow` is
    // true; otherwise next() throws on it.
    void allow_unterminated_last_line(bool allow) { allow_unterminated_ = allow; }

    // Stores the next line in `line` and returns true, or returns false at the
    // end of the input. Throws input_error on a read error.
    bool next(std::string_view& line);

    // The number of the line last returned by next() (1 for the first line).
    std::size_t line_number() const { return line_no_; }
    const std::string& label() const { return label_; }

    // Throws input_error for the line last returned.
    [[noreturn]] void fail(const std::string& what) const;

private:
    line_reader(std::string_view text, std::string label, int);
    bool fill();  // reads more of the file; false at its end

    std::string label_;
    std::FILE* file_ = nullptr;
    std::string_view text_;       // the whole input, when reading from memory
    std::vector<char> buffer_;    // file contents not yet returned
    std::size_t begin_ = 0, end_ = 0;
    std::size_t line_no_ = 0;
    bool at_eof_ = false;
    bool allow_unterminated_ = false;
};

// "\"...\"" with every byte outside printable ASCII written as \xNN, for
// quoting file contents in messages.
std::string quote_bytes(std::string_view bytes);

}  // namespace report_html
