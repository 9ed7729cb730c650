// FASTA records read one at a time from lines of text: a header line whose
// first character is ">", then any number of sequence lines.
//
// A UTF-8 byte-order mark at the very start is skipped. Empty lines and
// lines of white space may stand anywhere; any other text before the first
// header is refused at its first byte, without reading the rest of its line. In sequence lines every ASCII
// letter is a residue, kept exactly as it is; "-", "*" and white space
// (blank, tab, carriage return, vertical tab, form feed) are dropped; any
// other byte is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "testingshift1/io/line_reader.hpp"

namespace fasta_to_stdin {

// How FASTA text ends its lines: a carriage return before the line feed is
// dropped, and the last line needs no line feed.
inline constexpr tools::line_rule fasta_lines{tools::line_end::crlf_or_lf, tools::last_line::may_lack_lf};

struct fasta_record {
    std::int64_t number = 0;  // 1 for the first record
    std::size_t line = 0;     // the line of its header
    std::string header;       // the header line without ">"
    std::string residues;     // the letters of its sequence lines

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
    explicit fasta_reader(tools::line_reader& lines) : lines_(lines) {}

    // Reads the next record into `record` and returns true, or returns
    // false after the last one. Throws tool_error "INPUT: line N: ..." for
    // text before the first header, a byte that is no residue, "-", "*" or
    // white space, and a record without residues, and "INPUT: no '>'
    // header, ..." for input without any record.
    bool next(fasta_record& record);

    tools::line_reader& lines() { return lines_; }

private:
    void find_first_header();
    void add_residues(std::string_view line, std::string& residues) const;

    tools::line_reader& lines_;
    bool started_ = false;
    bool have_header_ = false;  // a header line is read and waits for its record
    std::string header_;        // that header, without ">"
    std::size_t header_line_ = 0;
    std::int64_t count_ = 0;  // records returned so far
};

}  // namespace fasta_to_stdin
