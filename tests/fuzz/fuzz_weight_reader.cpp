// Any bytes as a weight file, and as a single weight item: the reader must
// accept exactly the files and items that the notation allows and give each
// value the float that strtof gives for its text (d and D read as e).
//
// Input: byte 0 gives the count of values to read (bits 0-5, 1..64), the
// threads (bit 6) and whether the file comes in chunks (bit 7); byte 1 the
// number of values kept (bits 0-6, 0..69, clamped to the count by the
// reader) and, with 4 threads, whether the file is large (bit 7: the text
// repeated to at least 192 KiB and 4099 times as many values read, so that
// parts of it are checked on several threads); byte 2 where the chunks are
// cut.
// The rest is the file, also the single item, and a part of a file that the
// vector check must see as the item-by-item scan does.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "weight_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input_bytes in(data, size);
    const std::uint8_t b0 = in.byte();
    const std::uint8_t b1 = in.byte();
    const bool large = (b1 & 0x80) != 0 && (b0 & 0x40) != 0;
    const long count = (1 + (b0 & 0x3F)) * (large ? 4099 : 1);
    const int threads = (b0 & 0x40) ? 4 : 1;
    const long keep = (b1 & 0x7F) % 70;
    const std::uint8_t cuts = in.byte();
    const std::string_view text = in.rest();

    fuzz::check_item(text);
    // The text as a part of a file, at its start or after a separator run
    // holding a comma, checked whole and in parts of a quarter of it.
    fuzz::check_vector_scan(text, (b1 & 0x80) == 0, (b0 & 0x80) ? 1 : 0, text.size() / 4 + 1);

    std::string repeated;
    if (large && !text.empty()) {
        while (repeated.size() < (std::size_t{192} << 10)) repeated += text;
    }
    const std::string_view file = large ? std::string_view(repeated) : text;

    // Every item the file's own reading takes is an item of its own for parse_weight too.
    if (fuzz::read_values(file, count, 0).bad == 0) {
        std::size_t p = 0;
        for (long i = 0; i < std::min(count, 64L); ++i) {
            while (fuzz::separator(file[p])) ++p;
            std::size_t q = p;
            while (q < file.size() && !fuzz::separator(file[q])) ++q;
            fuzz::check_item(file.substr(p, q - p));
            p = q;
        }
    }

    std::optional<fuzz::chunked_source> chunks;
    int fd = -1;
    if (b0 & 0x80) {
        chunks.emplace(file, cuts);
        fd = chunks->release();
    } else {
        fd = fuzz::memory_file(file);
    }
    // Parts of 48 KiB, so that a large file is checked on all four threads.
    fuzz::check_read(file, fd, count, keep, threads, ts1::weight_block, std::size_t{48} << 10);
    return 0;
}
