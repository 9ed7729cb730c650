// Conversion of FASTA records into the one-line-per-sequence file that
// testingShift1 reads as "STDIN", with a map from names to identifiers.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "testingshift1/io/safe_output.hpp"
#include "testingshift1/io/fasta_records.hpp"
#include "testingshift1/io/name_table.hpp"
#include "testingshift1/params.hpp"

namespace ts1::io {

// Each name field starts with ">" in this column, so the residues start
// that many columns after the name field.
inline constexpr int marker_column = 1;

// Residues of a record that testingShift1 reads.
inline constexpr std::int64_t max_residues = ts1::residue_area(marker_column);

// The names map's file name, beside the sequence file unless named otherwise.
inline constexpr const char* names_map_name = "names.tsv";

// The name field of a sequence line: ">" and the record's name.
using name_field = std::array<char, ts1::name_width>;

// The name field of record `r`, the next one read from `records`, under the
// names given so far. Throws ts1::error at the record's header line when it
// needs a generated name and none is left.
name_field next_name_field(name_table& names, fasta_reader& records, const fasta_record& r);

// The names map's column line, and the map line of record `r` written as `field`.
void write_map_head(ts1::io::safe_output& map);
void write_map_line(ts1::io::safe_output& map, const name_field& field, const fasta_record& r);

struct totals {
    std::int64_t records = 0;
    std::int64_t too_long = 0;  // records with more than max_residues
};

// Reads every record from `records` and writes its sequence line to `out`
// and its map line to `map`, the map's column line first. Warns on `warn`
// about each record longer than max_residues. Throws ts1::error on
// malformed input, when the generated names run out, and on read and
// write errors.
totals convert(fasta_reader& records, ts1::io::safe_output& out, ts1::io::safe_output& map, std::ostream& warn);

}  // namespace ts1::io
