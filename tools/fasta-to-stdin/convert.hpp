// Conversion of FASTA records into the one-line-per-sequence file that
// testingShift1 reads as "STDIN", with a map from names to identifiers.
#pragma once

#include <cstdint>
#include <ostream>

#include "common/safe_output.hpp"
#include "fasta_records.hpp"
#include "params.hpp"

namespace fasta_to_stdin {

// Each name field starts with ">" in this column, so the residues start
// that many columns after the name field.
inline constexpr int marker_column = 1;

// Residues of a record that testingShift1 reads.
inline constexpr std::int64_t max_residues = ts1::residue_area(marker_column);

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
