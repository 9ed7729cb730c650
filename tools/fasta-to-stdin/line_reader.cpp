/*
 * Splits a stream into lines by scanning a block of 2^20 bytes for line feeds. next() returns a
 * view straight into the block when a line lies whole inside it, and gathers the pieces in carry_
 * when the line runs past the block's end. It calls refill() only once pos_ has reached end_,
 * because refill() overwrites the block.
 */
#include "line_reader.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "tool_error.hpp"

namespace fasta_to_stdin {

namespace {
constexpr std::size_t buffer_size = std::size_t{1} << 20;

std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}
}  // namespace

LineReader::LineReader(std::FILE* file, std::string label)
    : file_(file), label_(std::move(label)), buffer_(buffer_size) {}

void LineReader::refill() {
    errno = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    pos_ = 0;
    if (end_ < buffer_.size()) {
        if (std::ferror(file_)) {
            // errno was zeroed before the read, so a zero here means that no cause was given and
            // the message leaves it out.
            const int err = errno;
            throw ToolError(label_ + ": read error" +
                            (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
        }
        at_eof_ = true;
    }
}

bool LineReader::next(std::string_view& line) {
    carry_.clear();
    bool carrying = false;
    for (;;) {
        if (pos_ == end_) {
            if (at_eof_) {
                if (!carrying) return false;
                ++line_number_;
                line = strip_cr(carry_);
                return true;
            }
            refill();
            continue;
        }
        const char* start = buffer_.data() + pos_;
        const std::size_t avail = end_ - pos_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
        if (lf == nullptr) {
            carry_.append(start, avail);
            carrying = true;
            pos_ = end_;
            continue;
        }
        const auto len = static_cast<std::size_t>(lf - start);
        pos_ += len + 1;
        ++line_number_;
        if (carrying) {
            carry_.append(start, len);
            // Stripping waits until the pieces are joined: "ACG\r" at the end of one block and
            // "\n" at the start of the next still give "ACG".
            line = strip_cr(carry_);
        } else {
            line = strip_cr(std::string_view(start, len));
        }
        return true;
    }
}

}  // namespace fasta_to_stdin
