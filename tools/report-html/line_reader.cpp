/*
 * Splits input into lines held in one window of bytes, from begin_ to end_, and hands out views
 * into it. A file is read in large blocks: next() searches the window for a line feed and calls
 * fill() when there is none. Text in memory starts with at_eof_ set, so fill() returns at once and
 * buffer_ stays unused.
 */
#include "line_reader.hpp"

#include <cerrno>
#include <cstring>

namespace report_html {

namespace {

std::string where(const std::string& file, std::size_t line, const std::string& what) {
    if (line == 0) return file + ": " + what;
    return file + ": line " + std::to_string(line) + ": " + what;
}

constexpr std::size_t chunk = std::size_t{1} << 20;

}  // namespace

input_error::input_error(const std::string& file, std::size_t line, const std::string& what)
    : std::runtime_error(where(file, line, what)) {}

line_reader::line_reader(const std::filesystem::path& path, std::string label)
    : label_(std::move(label)) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        throw input_error(label_, 0, std::string("cannot open: ") + std::strerror(errno));
    }
    buffer_.resize(chunk);
}

line_reader::line_reader(std::string_view text, std::string label, int)
    : label_(std::move(label)), text_(text), end_(text.size()), at_eof_(true) {}

line_reader::~line_reader() {
    if (file_ != nullptr) std::fclose(file_);
}

bool line_reader::fill() {
    if (at_eof_) return false;
    // Keep the unreturned tail and append to it; grow when a line fills the
    // whole buffer.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A full buffer means one line fills it, so it doubles, from 1 MiB to 2 MiB at first. Without
    // room, fread would be asked for 0 bytes and its 0 taken for the end of the file.
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += got;
    if (got == 0) {
        if (std::ferror(file_) != 0) throw input_error(label_, 0, "read error");
        at_eof_ = true;
        return false;
    }
    return true;
}

bool line_reader::next(std::string_view& line) {
    const char* data = file_ != nullptr ? buffer_.data() : text_.data();
    std::size_t scan_from = begin_;
    for (;;) {
        const void* lf = std::memchr(data + scan_from, '\n', end_ - scan_from);
        if (lf != nullptr) {
            const auto pos = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
            line = std::string_view(data + begin_, pos - begin_);
            begin_ = pos + 1;
            ++line_no_;
            return true;
        }
        // fill() may move the tail to the front and reallocate the buffer, so progress is kept as
        // an offset from begin_ and data is fetched again. Bytes already searched are not searched
        // twice.
        const std::size_t scanned = end_ - begin_;
        if (!fill()) break;
        data = buffer_.data();
        scan_from = begin_ + scanned;
    }
    if (begin_ == end_) return false;
    // Bytes after the last line feed.
    line = std::string_view(data + begin_, end_ - begin_);
    begin_ = end_;
    // Counted before the check, so that the message names this line.
    ++line_no_;
    if (!allow_unterminated_) fail("the last line has no line feed");
    return true;
}

void line_reader::fail(const std::string& what) const { throw input_error(label_, line_no_, what); }

std::string quote_bytes(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and index hex out of range. A
        // tab, 0x09, comes out as \x09.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out += c;
        } else if (b == '"' || b == '\\') {
            out += '\\';
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    out += '"';
    return out;
}

}  // namespace report_html
