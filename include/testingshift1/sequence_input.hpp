// The sequence file: one record per line, read in one pass.
#pragma once

#include <string>
#include <string_view>

#include "testingshift1/file_io.hpp"
#include "testingshift1/record.hpp"

namespace ts1 {

// Takes the name field of a record's first columns (at most name_width bytes given).
void read_name(std::string_view head, record& r);

// Extracts the residues from the record's first 5000 columns: from column
// in2 + 7 up to the first blank or the end of the record.
void load_sequence(std::string_view columns, record& r);

// Reads records in file order. A line feed ends a record, a carriage return
// directly before it belongs to the line end, and a last line without a line
// feed is a record too. Only the first 5000 columns of a record are kept; the
// rest is passed over without being held.
class sequence_reader : public record_source {
public:
    // Reads the file read_block bytes at a time.
    explicit sequence_reader(byte_source& file, std::size_t read_block = default_read_block);

    // Fills r with the next record (tag empty); false at the end of the file.
    // Throws ts1::error when the file cannot be read.
    bool next(record& r) override;

private:
    chunk_reader in_;
    std::string line_;  // the record's first 5001 bytes
};

}  // namespace ts1
