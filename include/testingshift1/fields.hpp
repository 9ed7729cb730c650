// Fixed-width fields: the only code that turns values into output text.
//
// Every output line of the program is a sequence of these fields appended to
// a byte buffer, followed by end_line(). A value too wide for its field shows
// as asterisks and the field keeps its width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace ts1::fields {

// A growing byte buffer that output lines are appended to.
class buffer {
public:
    // Makes room for n more bytes at the end and returns where they start.
    char* extend(std::size_t n) {
        if (size_ + n + scratch > capacity_) grow(size_ + n + scratch);
        char* p = data_.get() + size_;
        size_ += n;
        return p;
    }
    // Bytes past the end that a field may write before it knows its text,
    // so that it fills its columns with stores of a fixed size: they are no
    // part of the contents, and the next field writes over them.
    static constexpr std::size_t scratch = 32;
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_.get(), size_}; }
    std::string str() const { return std::string(view()); }
    // Empties the buffer, handing back its memory when it holds more than limit bytes.
    void reset(std::size_t limit);
    // Makes room for n bytes in all, so that filling it to n does not move it.
    void reserve(std::size_t n) {
        if (n + scratch > capacity_) grow(n + scratch);
    }

private:
    [[gnu::cold, gnu::noinline]] void grow(std::size_t needed);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Integer right-aligned in w columns; w asterisks when sign and digits need more.
void int_field(buffer& out, std::int64_t v, int w);

// Real rounded to d decimals (0 <= d <= 9) from its exact binary value, ties to
// even, right-aligned in w columns (w <= 20). The integer part 0 is dropped when
// no column is spare for it; w asterisks when even that does not fit.
// Infinities and not-a-numbers show as "Inf", "-Inf" and "NaN" right-aligned,
// or asterisks when w is too narrow for them.
void fixed_field(buffer& out, float v, int w, int d);

// Text in w columns: blanks first when shorter, cut to its first w characters
// when longer. Bytes are copied as they are.
void text_field(buffer& out, std::string_view text, int w);

// n blanks.
inline void blanks(buffer& out, int n) {
    if (n > 0) std::memset(out.extend(static_cast<std::size_t>(n)), ' ', static_cast<std::size_t>(n));
}

// A fixed text, copied as it is.
inline void literal(buffer& out, std::string_view text) {
    if (!text.empty()) std::memcpy(out.extend(text.size()), text.data(), text.size());
}

// Ends the current line with a line feed (an empty line when nothing preceded it).
inline void end_line(buffer& out) { *out.extend(1) = '\n'; }

// Dashes in a dash line.
inline constexpr int dash_width = 120;

// A whole line of dash_width dashes, line feed included.
void dash_line(buffer& out);

}  // namespace ts1::fields
