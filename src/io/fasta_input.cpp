#include "testingshift1/io/fasta_input.hpp"

#include "testingshift1/error.hpp"

namespace ts1::io {

namespace {

// For compressed input, the compressed bytes behind the text read so far:
// where a header lies on disk, as near as the text tells.
std::function<std::uint64_t()> stored_position(input_stream& in) {
    if (!in.compressed()) return {};
    return [&in] { return in.compressed_position(); };
}

}  // namespace

fasta_input::fasta_input(input_stream& in)
    : in_(in), lines_(in, in.name(), ts1::io::fasta_lines), records_(lines_, stored_position(in)) {}

bool fasta_input::next(ts1::io::fasta_record& record) {
    try {
        return records_.next(record);
    } catch (const ts1::error& e) {
        // A read error is the file's own; text that breaks the rules may
        // have been made by damaged gzip data, whose error then comes first.
        if (e.error_number() == 0) in_.check_read();
        throw;
    }
}

}  // namespace ts1::io
