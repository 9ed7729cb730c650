// Conversion of FASTA text into the one-line-per-sequence file that
// testingShift1 reads as "STDIN", with a map from names to identifiers.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "line_reader.hpp"
#include "output_file.hpp"

namespace fasta_to_stdin {

// Residues that fit in one line of the sequence file: the program reads a
// line up to column 5000, and with ">" in column 1 the residues start at
// column 8.
inline constexpr std::int64_t max_residues = 5000 - 7;  // 4993

struct Totals {
    std::int64_t records = 0;
    std::int64_t too_long = 0;  // records with more than max_residues
};

// Reads every FASTA record from `in` (labelled `input` in messages) and
// writes its sequence line to `out` and its map line to `map`, the map's
// column line first. Warns on `warn` about each record longer than
// max_residues. Throws ToolError on malformed input (text before the first
// header, a character that is no residue, a record without residues, no
// record at all) and on read and write errors.
Totals convert(LineReader& in, const std::string& input, OutputFile& out, OutputFile& map,
               std::ostream& warn);

}  // namespace fasta_to_stdin
