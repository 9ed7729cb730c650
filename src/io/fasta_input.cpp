#include "testingshift1/io/fasta_input.hpp"

#include "testingshift1/io/tool_error.hpp"

namespace ts1_cli {

fasta_input::fasta_input(input_stream& in)
    : in_(in), lines_(in, in.label(), fasta_to_stdin::fasta_lines), records_(lines_) {}

bool fasta_input::next(fasta_to_stdin::fasta_record& record) {
    try {
        return records_.next(record);
    } catch (const tools::io_error&) {
        throw;
    } catch (const tools::tool_error&) {
        in_.check_read();
        throw;
    }
}

}  // namespace ts1_cli
