/*
 * Gives plain and gzip-compressed input, from a file or standard input, one common way to be read
 * as text. start looks at the first bytes and either sets up a gzip_reader or keeps them to be
 * handed out first; head can then look ahead without consuming anything. Reads drain these held
 * bytes before they turn to the source. text_from_offset builds on this to begin reading at a
 * given byte of the text.
 */
#include "testingshift1/io/input_stream.hpp"

#include <poll.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <utility>
#include <vector>

#include "testingshift1/io/gzip_reader.hpp"

namespace ts1::io {

namespace {

// The name "-" means standard input; a file really called that needs a path such as "./-".
std::unique_ptr<ts1::input_file> open_input(const std::string& name) {
    if (name == "-") return std::unique_ptr<ts1::input_file>(new ts1::input_file(ts1::input_file::standard_input()));
    return std::make_unique<ts1::input_file>(name, name, ts1::input_words::tools);
}

}  // namespace

raw_input::raw_input(const std::string& name, input_progress& progress) : raw_input(open_input(name), progress) {}

raw_input::raw_input(std::unique_ptr<ts1::input_file> file, input_progress& progress)
    : file_(std::move(file)), progress_(progress) {
    // Only a regular file sets the size. For a pipe it is left as it was, and check_read goes by
    // that.
    struct stat st {};
    if (::fstat(file_->descriptor(), &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
}

std::size_t raw_input::read(std::span<char> into) {
    const std::size_t n = file_->read(into);
    // Relaxed order is enough for a running count, which publishes no other data.
    progress_.raw_bytes.fetch_add(n, std::memory_order_relaxed);
    return n;
}

bool raw_input::readable_within(int milliseconds) const {
    pollfd p{file_->descriptor(), POLLIN, 0};
    // An error or hang-up also makes the next read return at once.
    return ::poll(&p, 1, milliseconds) != 0;
}

input_stream::input_stream(const std::string& name, input_progress& progress) : raw_(name, progress) {}

input_stream::input_stream(std::unique_ptr<ts1::input_file> file, input_progress& progress)
    : raw_(std::move(file), progress) {}

input_stream::~input_stream() = default;

// Call this before reading, or gzip data would come through still compressed. Further calls do
// nothing.
void input_stream::start() {
    if (started_) return;
    started_ = true;
    // Enough bytes to tell gzip from text: the magic number's length.
    std::string prefix(gzip_magic.size(), '\0');
    std::size_t got = 0;
    // A pipe may deliver fewer bytes than asked for, so one read might not show the whole magic
    // number. Input shorter than that ends the loop and counts as plain text.
    while (got < prefix.size()) {
        const std::size_t n = raw_.read(std::span<char>(prefix.data() + got, prefix.size() - got));
        if (n == 0) break;
        got += n;
    }
    prefix.resize(got);
    if (prefix == gzip_magic) {
        compressed_ = true;
        text_ = std::make_unique<gzip_reader>(raw_, prefix, raw_.name());
    } else {
        head_ = std::move(prefix);
    }
}

// Returns the unread part of the held text. The view lasts only until a read uses that text up, as
// the buffer is then released.
std::string_view input_stream::head() {
    if (!head_read_) {
        head_read_ = true;
        std::size_t held = head_.size();
        head_.resize(head_limit);
        while (held < head_limit) {
            const std::string_view part(head_.data(), held);
            // Two line feeds are enough, so a pipe that has sent two lines and then pauses is not
            // waited on for the full head_limit.
            if (std::count(part.begin(), part.end(), '\n') >= 2) break;
            const std::size_t n = read_text(std::span<char>(head_.data() + held, head_limit - held));
            if (n == 0) break;
            held += n;
        }
        head_.resize(held);
    }
    return std::string_view(head_).substr(head_pos_);
}

std::size_t input_stream::read_text(std::span<char> into) { return text_ ? text_->read(into) : raw_.read(into); }

std::size_t input_stream::read(std::span<char> into) {
    if (head_pos_ < head_.size()) {
        const std::size_t n = std::min(into.size(), head_.size() - head_pos_);
        std::memcpy(into.data(), head_.data() + head_pos_, n);
        head_pos_ += n;
        if (head_pos_ == head_.size()) {
            // Swapping with an empty string gives the memory back, which clear need not do. With
            // both reset, later reads go straight to the source.
            std::string().swap(head_);
            head_pos_ = 0;
        }
        return n;
    }
    return read_text(into);
}

std::uint64_t input_stream::compressed_position() const { return text_ ? text_->compressed_position() : 0; }

void input_stream::check_read() {
    // A file ends; a pipe may be kept open without more data.
    if (text_) text_->check_read(raw_.size() > 0);
}

// Destroying the gzip_reader tells its thread to stop and waits for it to finish.
void input_stream::stop() { text_.reset(); }

// For compressed input the offset counts decompressed bytes, and everything before it must be
// inflated and thrown away, so the cost grows with the offset. Plain files just seek.
text_from_offset::text_from_offset(const std::string& path, bool compressed, std::uint64_t offset) : name_(path) {
    if (!compressed) {
        file_ = std::make_unique<ts1::input_file>(path, path, ts1::input_words::tools);
        if (::lseek(file_->descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0)
            throw ts1::error(ts1::with_reason(path + ": cannot seek to byte " + std::to_string(offset), errno));
        return;
    }
    text_ = std::make_unique<input_stream>(path, taken_);
    text_->start();
    std::vector<char> skip(std::size_t{1} << 20);
    for (std::uint64_t left = offset; left > 0;) {
        // Never asks for more than is left, so the skip cannot run past the offset: with 300 bytes
        // to go, it asks for 300.
        const std::size_t want = left < skip.size() ? static_cast<std::size_t>(left) : skip.size();
        const std::size_t got = text_->read(std::span<char>(skip.data(), want));
        // An offset beyond the end of the text is no error here; the next read simply returns 0.
        if (got == 0) break;
        left -= got;
    }
}

text_from_offset::~text_from_offset() {
    if (text_) text_->stop();
}

// The constructor sets exactly one of the two: file_ for plain input, text_ for compressed.
std::size_t text_from_offset::read(std::span<char> into) { return file_ ? file_->read(into) : text_->read(into); }

}  // namespace ts1::io
