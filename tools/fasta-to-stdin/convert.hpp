// Conversion of FASTA records into the one-line-per-sequence file that
// testingShift1 reads as "STDIN", with a map from names to identifiers.
#pragma once

#include <cstdint>
#include <ostream>

#include "common/safe_output.hpp"
#include "fasta_records.hpp"

namespace fasta_to_stdin {

// Residues that fit in one line of the sequence file: the program reads a
// line up to column 5000, and with ">" in column 1 the residues start at
// column 8.
inline constexpr std::int64_t max_residues = 5000 - 7;  // 4993

struct totals {
    std::int64_t records = 0;
    std::int64_t too_long = 0;  // records with more than max_residues
};

// Reads every record from `records` and writes its sequence line to `out`
// and its map line to `map`, the map's column line first. Warns on `warn`
// about each record longer than max_residues. Throws tool_error on
// malformed input, when the generated names run out, and on read and
// write errors.
totals convert(fasta_reader& records, tools::safe_output& out, tools::safe_output& map, std::ostream& warn);

}  // namespace fasta_to_stdin
