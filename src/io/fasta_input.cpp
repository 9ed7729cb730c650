#include "testingshift1/io/fasta_input.hpp"

#include "testingshift1/error.hpp"

namespace ts1_cli {

fasta_input::fasta_input(input_stream& in)
    : in_(in), lines_(in, in.label(), fasta_to_stdin::fasta_lines), records_(lines_) {}

bool fasta_input::next(fasta_to_stdin::fasta_record& record) {
    try {
        return records_.next(record);
    } catch (const ts1::error& e) {
        // A read error is the file's own; text that breaks the rules may
        // have been made by damaged gzip data, whose error then comes first.
        if (e.error_number() == 0) in_.check_read();
        throw;
    }
}

}  // namespace ts1_cli
