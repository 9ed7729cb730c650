/*
 * Chains the readers: records_ reads from lines_, which reads from in.
 */
#include "fasta_input.hpp"

namespace ts1_cli {

fasta_input::fasta_input(input_stream& in) : lines_(in, in.label(), fasta_to_stdin::fasta_lines), records_(lines_) {}

}  // namespace ts1_cli
