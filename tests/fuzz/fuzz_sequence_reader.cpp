// Any bytes as the sequence file: the reader must give exactly the records
// that the file's rules give, read all at once from the whole byte string.
//
// Input: one byte of mode (bit 7: hand the file over in chunks, cut where
// the other bits say), then the file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "testingshift1/file_io.hpp"
#include "fuzz_support.hpp"
#include "testingshift1/sequence_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input_bytes in(data, size);
    const std::uint8_t mode = in.byte();
    const std::string_view file = in.rest();

    const std::vector<fuzz::expected_record> expected = fuzz::expected_records(file);

    std::optional<fuzz::chunked_source> chunks;
    int fd = -1;
    if (mode & 0x80) {
        chunks.emplace(file, static_cast<std::uint8_t>(mode & 0x7F));
        fd = chunks->release();
    } else {
        fd = fuzz::memory_file(file);
    }
    std::size_t n = 0;
    {
        ts1::input_file f(fd, "STDIN");
        ts1::sequence_reader reader(f);
        ts1::record r;
        while (reader.next(r)) {
            FUZZ_CHECK(n < expected.size(), "more records than lines in " + fuzz::quoted(file));
            const fuzz::expected_record& e = expected[n];
            const std::string name(r.name_field.data(), r.name_field.size());
            const auto where = [&] { return "record " + std::to_string(n + 1) + " of " + fuzz::quoted(file); };
            FUZZ_CHECK(name == e.name, where() + ": name " + fuzz::quoted(name) + ", expected " + fuzz::quoted(e.name));
            FUZZ_CHECK(r.gt_column == e.in2, where() + ": in2 " + std::to_string(r.gt_column));
            FUZZ_CHECK(r.seq.find(' ') == std::string::npos, where() + ": blank among the residues");
            FUZZ_CHECK(r.seq.size() <= static_cast<std::size_t>(4994 - r.gt_column), where() + ": too many residues");
            FUZZ_CHECK(r.seq == e.seq,
                       where() + ": residues " + fuzz::quoted(r.seq) + ", expected " + fuzz::quoted(e.seq));
            ++n;
        }
        // The end stays the end.
        FUZZ_CHECK(!reader.next(r), "a record after the end of " + fuzz::quoted(file));
    }
    // One record per line feed, and one more for a last line without one.
    std::size_t lfs = 0;
    for (const char c : file) lfs += c == '\n';
    const std::size_t lines = lfs + ((!file.empty() && file.back() != '\n') ? 1 : 0);
    FUZZ_CHECK(n == lines,
               std::to_string(n) + " records, " + std::to_string(lines) + " lines in " + fuzz::quoted(file));
    FUZZ_CHECK(n == expected.size(), "records missing from " + fuzz::quoted(file));
    return 0;
}
