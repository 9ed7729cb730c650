// The sequence file: one record per line, read in one pass.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "file_io.hpp"

namespace ts1 {

// One record of the sequence file.
struct record {
    std::array<char, 6> dd2{};  // name field: columns 1-6, blank-filled
    int in2 = 0;                // column (1..6) of the first ">" in dd2, or 0
    std::string seq;            // the residues: seq[p-1] is position p
};

// Takes the name field of a record's first columns (at most 6 bytes given).
void read_name(std::string_view head, record& r);

// Extracts the residues from the record's first 5000 columns: from column
// in2 + 7 up to the first blank or the end of the record.
void load_sequence(std::string_view columns, record& r);

// Reads records in file order. A line feed ends a record, a carriage return
// directly before it belongs to the line end, and a last line without a line
// feed is a record too. Only the first 5000 columns of a record are kept; the
// rest is passed over without being held.
class sequence_reader {
public:
    // Reads the file read_block bytes at a time.
    explicit sequence_reader(input_file& file, std::size_t read_block = default_read_block);

    // Fills r with the next record; false at the end of the file.
    bool next(record& r);

private:
    chunk_reader in_;
    std::string line_;  // the record's first 5001 bytes
};

}  // namespace ts1
