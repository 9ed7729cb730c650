// Line-by-line reading of text of any size, from a file, standard input or
// memory, under an explicit rule for line ends. The reader knows the
// input's label and the current line number for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testingshift1/file_io.hpp"

namespace ts1::io {

// How lines end. Each format chooses its rule on purpose.
enum class line_end {
    lf,          // a line feed ends a line; a carriage return belongs to its line
    crlf_or_lf,  // also a carriage return just before the line feed (or the end) is dropped
};
enum class last_line {
    may_lack_lf,  // bytes after the last line feed are one more line
    needs_lf,     // they are refused: "the last line has no line feed"
};
struct line_rule {
    line_end end;
    last_line last;
};

class line_reader {
public:
    // Reads from `source` (not owned), labelled `label` in messages.
    line_reader(ts1::byte_source& source, std::string label, line_rule rule);
    // Reads `text`, which must outlive the reader.
    static line_reader of_text(std::string_view text, std::string label, line_rule rule) {
        return line_reader(text, std::move(label), rule);
    }
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    // Stores the next line, without its line end, in `line` and returns
    // true; returns false at the end of the input. The view stays valid
    // until the next call. Throws ts1::error on a read error and on a last
    // line without a line feed when the rule refuses it.
    bool next(std::string_view& line);

    // The bytes not yet returned that the reader holds, reading more first
    // when it holds fewer than `at_least` (fewer only at the end of the
    // input); nothing is taken. The view stays valid until the next call.
    // Lets a format look at the start of a line without reading the whole
    // line, however long it is.
    std::string_view peek(std::size_t at_least);
    // Takes the first `n` bytes of what peek() returned; the line feeds among
    // them count as lines read.
    void drop(std::size_t n);
    // Takes the first `n` bytes of what peek() returned without counting
    // lines: for a piece of a line (no line feed among them), and for bytes
    // before the text whose lines are counted.
    void skip(std::size_t n) { begin_ += n; }

    // The bytes taken from the input so far: the byte offset of what peek()
    // returns.
    std::uint64_t offset() const { return shifted_ + begin_; }

    // The number of the line last returned (1 for the first line).
    std::size_t line_number() const { return line_no_; }
    const std::string& name() const { return label_; }

    // Throw ts1::error "LABEL: line N: WHAT" for the line last returned,
    // or for line `line`.
    [[noreturn]] void fail(const std::string& what) const { fail_at(line_no_, what); }
    [[noreturn]] void fail_at(std::size_t line, const std::string& what) const;

private:
    line_reader(std::string_view text, std::string label, line_rule rule);
    bool fill();  // reads more of the source; false at its end
    std::string_view without_line_end(std::string_view line) const;

    std::string label_;
    line_rule rule_;
    ts1::byte_source* source_ = nullptr;  // null when reading from memory
    std::vector<char> buffer_;            // source bytes not yet returned
    const char* data_ = nullptr;          // buffer_.data(), or the text in memory
    std::size_t begin_ = 0, end_ = 0;
    std::uint64_t shifted_ = 0;  // bytes taken and moved out of the buffer
    std::size_t line_no_ = 0;
    bool at_end_ = false;
};

}  // namespace ts1::io
