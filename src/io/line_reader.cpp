/*
 * Cuts text into lines, either from a byte source read piecewise into a growing buffer or from a
 * text already in memory, which is used in place. The bytes of data_ from begin_ to end_ are those
 * not yet consumed: next and drop consume them, peek only shows them, and fill adds more. Views
 * handed out point into that memory, so with a source they hold only until a later call fills the
 * buffer again.
 */
#include "testingshift1/io/line_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "testingshift1/error.hpp"

namespace ts1::io {

namespace {
constexpr std::size_t first_buffer_size = std::size_t{1} << 20;
}  // namespace

line_reader::line_reader(ts1::byte_source& source, std::string label, line_rule rule)
    : label_(std::move(label)), rule_(rule), source_(&source), buffer_(first_buffer_size), data_(buffer_.data()) {}

// With at_end_ set from the start, fill returns before it touches buffer_ or source_. The text
// must outlive the reader.
line_reader::line_reader(std::string_view text, std::string label, line_rule rule)
    : label_(std::move(label)), rule_(rule), data_(text.data()), end_(text.size()), at_end_(true) {}

void line_reader::fail_at(std::size_t line, const std::string& what) const { throw ts1::error(label_, line, what); }

bool line_reader::fill() {
    if (at_end_) return false;
    // Keep the unreturned tail and append to it; grow when one line fills
    // the whole buffer.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        shifted_ += begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    data_ = buffer_.data();
    const std::size_t got = source_->read(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
    end_ += got;
    if (got == 0) at_end_ = true;
    return got != 0;
}

std::string_view line_reader::without_line_end(std::string_view line) const {
    if (rule_.end == line_end::crlf_or_lf && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool line_reader::next(std::string_view& line) {
    std::size_t scan_from = begin_;
    for (;;) {
        const void* lf = end_ > scan_from ? std::memchr(data_ + scan_from, '\n', end_ - scan_from) : nullptr;
        if (lf != nullptr) {
            const auto pos = static_cast<std::size_t>(static_cast<const char*>(lf) - data_);
            line = without_line_end(std::string_view(data_ + begin_, pos - begin_));
            begin_ = pos + 1;
            ++line_no_;
            return true;
        }
        // Counted from begin_, because fill moves the tail to the front: with begin_ 10 and end_
        // 15 the search goes on at 5, past bytes known to hold no line feed.
        const std::size_t scanned = end_ - begin_;
        if (!fill()) break;
        scan_from = begin_ + scanned;
    }
    if (begin_ == end_) return false;
    line = without_line_end(std::string_view(data_ + begin_, end_ - begin_));
    begin_ = end_;
    ++line_no_;
    if (rule_.last == last_line::needs_lf) fail("the last line has no line feed");
    return true;
}

std::string_view line_reader::peek(std::size_t at_least) {
    while (end_ - begin_ < at_least && fill()) {
    }
    return std::string_view(data_ + begin_, end_ - begin_);
}

// n must not exceed the bytes held, which a peek beforehand can establish.
void line_reader::drop(std::size_t n) {
    const char* from = data_ + begin_;
    line_no_ += static_cast<std::size_t>(std::count(from, from + n, '\n'));
    begin_ += n;
}

}  // namespace ts1::io
