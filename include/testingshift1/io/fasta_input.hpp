// The FASTA records of one input stream, read by fasta-to-stdin's rules
// and named in messages by the input's label.
#pragma once

#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/io/fasta_records.hpp"
#include "testingshift1/io/input_stream.hpp"

namespace ts1::io {

class fasta_input {
public:
    // Reads `in` (not owned), which must be started. A record's read_to is
    // where its header lies on disk as near as the input tells: its offset
    // in plain text; for compressed text, the compressed bytes behind the
    // text read when its header line was read (see compressed_position).
    explicit fasta_input(input_stream& in);
    fasta_input(const fasta_input&) = delete;
    fasta_input& operator=(const fasta_input&) = delete;

    // The next record into `record`; false after the last. Throws
    // ts1::error "LABEL: ..." for a read error (with its error number), for
    // damaged gzip data and for text that breaks the FASTA rules; when
    // damaged gzip data made that text, its own error.
    bool next(ts1::io::fasta_record& record);

    ts1::io::fasta_reader& records() { return records_; }

private:
    input_stream& in_;
    ts1::io::line_reader lines_;
    ts1::io::fasta_reader records_;
};

}  // namespace ts1::io
