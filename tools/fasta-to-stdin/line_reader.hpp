// Buffered line-by-line reading of a text stream of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace fasta_to_stdin {

class LineReader {
public:
    // Reads from `file` (not owned); `label` names the input in messages.
    LineReader(std::FILE* file, std::string label);

    // Sets `line` to the next line without its line end (a line feed, or
    // a carriage return and a line feed) and returns true; returns false
    // at the end of the input. A last line without a line feed counts.
    // `line` stays valid until the next call. Throws ToolError on a read
    // error.
    bool next(std::string_view& line);

    // Number of the line last returned, counting from 1.
    std::int64_t line_number() const { return line_number_; }

private:
    void refill();

    std::FILE* file_;
    std::string label_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_eof_ = false;
    std::string carry_;  // a line that runs over the end of the buffer
    std::int64_t line_number_ = 0;
};

}  // namespace fasta_to_stdin
