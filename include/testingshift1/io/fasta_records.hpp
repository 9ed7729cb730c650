// FASTA records read one at a time from lines of text: a header line whose
// first character is ">", then any number of sequence lines.
//
// A UTF-8 byte-order mark at the very start is skipped. Empty lines and
// lines of white space may stand anywhere; any other text before the first
// header is refused at its first byte, without reading the rest of its line. In sequence lines every ASCII
// letter is a residue, kept exactly as it is; "-", "*" and white space
// (blank, tab, carriage return, vertical tab, form feed) are dropped; any
// other byte is an error. Sequence lines are read in pieces, so that a line
// of any length needs no more memory than the reader's buffer and the
// residues kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "testingshift1/io/line_reader.hpp"

namespace ts1::io {

// How FASTA text ends its lines: a carriage return before the line feed is
// dropped, and the last line needs no line feed.
inline constexpr ts1::io::line_rule fasta_lines{ts1::io::line_end::crlf_or_lf, ts1::io::last_line::may_lack_lf};

// The UTF-8 byte-order mark that may open a FASTA text. Offsets into the
// text count it.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

struct fasta_record {
    std::int64_t number = 0;    // 1 for the first record
    std::size_t line = 0;       // the line of its header
    std::uint64_t offset = 0;   // the byte offset of its '>' in the text
    std::uint64_t read_to = 0;  // where the reader's input stood when the header line was read (see fasta_reader)
    std::string header;         // the header line without ">"
    std::string residues;       // the letters of its sequence lines (the first ones only, see keep_at_most)

    // The header up to its first blank or tab.
    std::string_view identifier() const;
    // The rest of the header after the blanks and tabs that follow the identifier.
    std::string_view description() const;
};

// "record 7 ('sp|P12345|ABC')", or "record 7 (no identifier)": a record as
// messages name it.
std::string record_label(std::int64_t number, std::string_view identifier);

class fasta_reader {
public:
    // Reads the records of `lines`. `position`, when given, tells where the
    // input behind the lines stands; a record's read_to is its value once
    // the record's header line is read (without it, the header's offset).
    explicit fasta_reader(ts1::io::line_reader& lines, std::function<std::uint64_t()> position = {})
        : lines_(lines), position_(std::move(position)) {}

    // Keeps only the first `most` residues of each record (at least 1); the
    // others are checked all the same.
    void keep_at_most(std::size_t most) { keep_ = most; }

    // Reads the next record into `record` and returns true, or returns
    // false after the last one. Throws ts1::error "INPUT: line N: ..." for
    // text before the first header, a byte that is no residue, "-", "*" or
    // white space, and a record without residues, and "INPUT: no '>'
    // header, ..." for input without any record.
    bool next(fasta_record& record);

    ts1::io::line_reader& lines() { return lines_; }

private:
    void find_first_header();
    void read_header();
    void read_sequence_line(std::string& residues);
    void add_residues(std::string_view piece, std::size_t column, std::string& residues) const;

    ts1::io::line_reader& lines_;
    std::function<std::uint64_t()> position_;
    std::size_t keep_ = std::string::npos;
    bool started_ = false;
    bool have_header_ = false;  // a header line is read and waits for its record
    std::string header_;        // that header, without ">"
    std::size_t header_line_ = 0;
    std::uint64_t header_offset_ = 0, header_read_to_ = 0;
    std::int64_t count_ = 0;  // records returned so far
};

}  // namespace ts1::io
