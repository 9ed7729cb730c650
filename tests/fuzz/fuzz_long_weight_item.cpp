// Weight items and separator runs longer than the reader's buffer: the file
// is read in blocks of 4 KiB (the program reads 2 MiB at a time; the block
// size is the reader's parameter, so a small one makes each input cheap),
// and between a value before and values after it stands a head, 9 KiB of one
// filler byte and a tail. Read whole or through short reads, every value
// must be the float strtof gives for its text, and the file must be refused
// exactly when the notation does not allow it.
//
// Input: byte 0 the filler (bits 0-1: '0', '9', blank, line feed) and
// whether the file comes in chunks (bit 7); byte 1 the number of values read
// and kept (1..8); then the head and the tail, split at the first '|'.
// Exponents that bring a long item back into range are offset by the filler
// length, 9216.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "weight_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input_bytes in(data, size);
    const std::uint8_t b0 = in.byte();
    const long count = 1 + in.byte() % 8;
    const std::string_view text = in.rest();
    const std::size_t bar = text.find('|');
    const std::string_view head = text.substr(0, bar);
    const std::string_view tail = bar == std::string_view::npos ? std::string_view{} : text.substr(bar + 1);

    static constexpr char fillers[] = {'0', '9', ' ', '\n'};
    constexpr std::size_t block = 4096;
    constexpr std::size_t filler_length = block * 9 / 4;
    std::string file = "-1.5 ";
    file += head;
    file.append(filler_length, fillers[b0 & 3]);
    file += tail;
    file += " 7 8 9\n";

    std::optional<fuzz::chunked_source> chunks;
    int fd = -1;
    if (b0 & 0x80) {
        chunks.emplace(file, static_cast<std::uint8_t>(0x3F), block);
        fd = chunks->release();
    } else {
        fd = fuzz::memory_file(file);
    }
    fuzz::check_read(file, fd, count, count, 1, block);
    return 0;
}
