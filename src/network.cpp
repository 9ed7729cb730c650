#include "network.hpp"

#include "sigmoid_lanes.hpp"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <cmath>
#include <cstdlib>

namespace net {

namespace {

// The residue table: the 20 amino-acid letters in code order.
constexpr std::string_view residue_letters = "ACDEFGHIKLMNPQRSTVWY";

constexpr std::array<unsigned char, 256> make_code_table() {
    std::array<unsigned char, 256> t{};
    for (std::size_t i = 0; i < residue_letters.size(); ++i) {
        const auto upper = static_cast<unsigned char>(residue_letters[i]);
        t[upper] = static_cast<unsigned char>(i + 1);
        t[upper + ('a' - 'A')] = static_cast<unsigned char>(i + 1);
    }
    return t;
}

constexpr std::array<unsigned char, 256> code_table = make_code_table();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower[i]) return false;
    }
    return true;
}


// The item as it may be shown in a message: printable ASCII as it is, other
// bytes as \xHH, cut after 40 characters.
std::string shown(std::string_view item) {
    std::string s = "\"";
    std::size_t n = 0;
    for (const char ch : item) {
        if (n++ == 40) {
            s += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            constexpr char hex[] = "0123456789abcdef";
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    s += '"';
    return s;
}

[[noreturn]] void value_error(const std::string& file, long index, const std::string& problem) {
    throw file_error(file + ": value " + std::to_string(index) + " " + problem);
}

}  // namespace

int residue_code(unsigned char ch) { return code_table[ch]; }

void codir1(char ch, onehot& vec, int& code) {
    vec.fill(0);
    const int c = residue_code(static_cast<unsigned char>(ch));
    if (c != 0) code = c;
    if (code >= 1 && code <= ncodes) vec[static_cast<std::size_t>(code - 1)] = 1;
}

void codir2(char& ch, onehot& vec, int code) {
    vec.fill(0);
    if (code < 1 || code > ncodes) return;
    ch = residue_letters[static_cast<std::size_t>(code - 1)];
    vec[static_cast<std::size_t>(code - 1)] = 1;
}

namespace {

// Converts an item of the decimal notation through the standard library:
// exact for any number of digits. from_chars knows neither a leading '+'
// nor the exponent letters d and D.
float convert_decimal(bool negative, std::string_view body) {
    char small[64];
    std::string large;
    char* text = small;
    if (body.size() + 2 > sizeof small) {
        large.resize(body.size() + 2);
        text = large.data();
    }
    std::size_t n = 0;
    if (negative) text[n++] = '-';
    for (const char c : body) text[n++] = (c == 'd' || c == 'D') ? 'e' : c;
    text[n] = '\0';
    float value = 0;
    const auto res = std::from_chars(text, text + n, value, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == text + n) return value;
    // Out of range: strtof gives infinity on overflow and the nearest
    // subnormal or zero on underflow, as the nearest float requires.
    errno = 0;
    return std::strtof(text, nullptr);
}

constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The nearest float of m × 10^e10 when a quick exact route exists: m and
// 10^|e10| are exact doubles, so one multiplication or division rounds the
// exact value to the nearest double. Rounding that double to float gives the
// nearest float unless it fell exactly on the midpoint between two floats,
// and that case (and subnormal or overflowing results) is left to the exact
// conversion.
bool quick_decimal(std::uint64_t m, int e10, bool negative, float& value) {
    if (m > (std::uint64_t{1} << 53) || e10 < -22 || e10 > 22) return false;
    double r = static_cast<double>(m);
    r = e10 < 0 ? r / exact_pow10[-e10] : r * exact_pow10[e10];
    if (r != 0.0 && (r < 0x1p-126 || r > 0x1.fffffep127)) return false;
    if ((std::bit_cast<std::uint64_t>(r) & 0x1FFFFFFF) == 0x10000000) return false;
    const auto f = static_cast<float>(r);
    value = negative ? -f : f;
    return true;
}

// Byte classes of the weight files: part of an item, a blank (blank, tab,
// carriage return), a line feed, a comma.
enum : unsigned char { item_byte, blank_byte, lf_byte, comma_byte };

constexpr std::array<unsigned char, 256> make_byte_classes() {
    std::array<unsigned char, 256> t{};
    t[' '] = blank_byte;
    t['\t'] = blank_byte;
    t['\r'] = blank_byte;
    t['\n'] = lf_byte;
    t[','] = comma_byte;
    return t;
}

constexpr std::array<unsigned char, 256> byte_class = make_byte_classes();

// The common item in one pass over the buffer: sign, at most 19 significant
// digits with an optional point, an optional e or E exponent, ended by a
// separator inside the buffer. Returns the end of the item, or nullptr to
// leave the item to parse_weight (other notations, long items, an item cut
// by the buffer's end, or no quick exact conversion).
const char* quick_item(const char* p, const char* end, float& value) {
    const char* const start = p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t m = 0;
    int significant = 0;
    int e10 = 0;
    const char* digits_start = p;
    while (p < end && is_digit(*p)) {
        if (m != 0 || *p != '0') ++significant;
        m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
        if (significant > 19) return nullptr;
    }
    std::ptrdiff_t digits = p - digits_start;
    if (p < end && *p == '.') {
        const char* frac_start = ++p;
        while (p < end && is_digit(*p)) {
            if (m != 0 || *p != '0') ++significant;
            m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
            if (significant > 19) return nullptr;
        }
        digits += p - frac_start;
        e10 = -static_cast<int>(p - frac_start);
    }
    if (digits == 0) return nullptr;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p < end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
        const char* exp_start = p;
        int exp = 0;
        while (p < end && is_digit(*p) && p - exp_start < 4) exp = exp * 10 + (*p++ - '0');
        if (p == exp_start) return nullptr;
        e10 += exp_negative ? -exp : exp;
    }
    if (p == end || byte_class[static_cast<unsigned char>(*p)] == item_byte) return nullptr;
    if (m == 0) {
        value = negative ? -0.0f : 0.0f;
        return p;
    }
    if (!quick_decimal(m, e10, negative, value)) {
        std::string_view body(start, static_cast<std::size_t>(p - start));
        if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
        value = convert_decimal(negative, body);
    }
    return p;
}

// True when item is a number in one of the accepted notations (its value
// is not needed).
bool is_number_item(std::string_view item) {
    std::size_t i = 0;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) ++i;
    const std::string_view body = item.substr(i);
    if (!body.empty() && !is_digit(body[0]) && body[0] != '.') {
        return equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
               equals_ignoring_case(body, "nan");
    }
    std::size_t digits = 0;
    while (i < item.size() && is_digit(item[i])) ++i, ++digits;
    if (i < item.size() && item[i] == '.') {
        ++i;
        while (i < item.size() && is_digit(item[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i == item.size()) return true;
    const char m = item[i];
    if (m != 'e' && m != 'E' && m != 'd' && m != 'D') return false;
    ++i;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < item.size() && is_digit(item[i])) ++i, ++exp_digits;
    return exp_digits > 0 && i == item.size();
}

}  // namespace

bool parse_weight(std::string_view item, float& value) {
    if (!is_number_item(item)) return false;
    const bool negative = item[0] == '-';
    std::string_view body = item;
    if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
    if (body[0] == 'n' || body[0] == 'N') {
        value = negative ? -NAN : NAN;
    } else if (body[0] == 'i' || body[0] == 'I') {
        value = negative ? -INFINITY : INFINITY;
    } else {
        value = convert_decimal(negative, body);
    }
    return true;
}

namespace {

// An item too long for the read buffer, taken in pieces: its notation is
// checked as it goes, and of its digits only the first 800 significant ones
// are kept, with a mark for any non-zero digit after them. That decides the
// nearest float exactly, since no float, nor any midpoint between two floats,
// needs more than about 120 significant digits.
class long_item {
public:
    void feed(std::string_view piece) {
        for (const char c : piece) {
            if (head_.size() < 48) head_ += c;
            step(c);
        }
    }
    // The first bytes of the item, for a message.
    std::string_view head() const { return head_; }
    // True once the bytes seen can no longer be a number.
    bool failed() const { return state_ == bad; }

    // The item's value, or false when it is not a number.
    bool value(float& v) const {
        const bool complete =
            (state_ == int_digits || state_ == point || state_ == frac_digits || state_ == exp_digits) && mantissa_digits_ > 0;
        if (!complete) return false;
        if (digits_.empty()) {
            v = negative_ ? -0.0f : 0.0f;
            return true;
        }
        // 0.DIGITS × 10^(point + exponent), with a trailing 1 for dropped non-zero digits.
        const long long scale = int_significant_ > 0 ? int_significant_ : -frac_leading_zeros_;
        long long e = scale + (exp_negative_ ? -exponent_ : exponent_);
        e = std::clamp(e, -1000000000LL, 1000000000LL);
        std::string text = "0." + digits_ + (sticky_ ? "1" : "") + "e" + std::to_string(e);
        v = convert_decimal(negative_, text);
        return true;
    }

private:
    enum state { start, sign, int_digits, point, frac_digits, mark, exp_sign, exp_digits, bad };

    void digit(char c, bool in_fraction) {
        ++mantissa_digits_;
        const bool significant = !digits_.empty() || c != '0';
        if (!significant) {
            if (in_fraction && int_significant_ == 0) ++frac_leading_zeros_;
            return;
        }
        if (!in_fraction) ++int_significant_;
        if (digits_.size() < 800) {
            digits_ += c;
        } else if (c != '0') {
            sticky_ = true;
        }
    }

    void step(char c) {
        const bool d = c >= '0' && c <= '9';
        switch (state_) {
            case start:
                if (c == '+' || c == '-') {
                    negative_ = c == '-';
                    state_ = sign;
                    return;
                }
                [[fallthrough]];
            case sign:
                if (d) {
                    digit(c, false);
                    state_ = int_digits;
                } else {
                    state_ = c == '.' ? point : bad;
                }
                return;
            case int_digits:
                if (d) {
                    digit(c, false);
                } else if (c == '.') {
                    state_ = point;
                } else {
                    state_ = (c == 'e' || c == 'E' || c == 'd' || c == 'D') ? mark : bad;
                }
                return;
            case point:
            case frac_digits:
                if (d) {
                    digit(c, true);
                    state_ = frac_digits;
                } else if ((c == 'e' || c == 'E' || c == 'd' || c == 'D') && mantissa_digits_ > 0) {
                    state_ = mark;
                } else {
                    state_ = bad;
                }
                return;
            case mark:
                if (c == '+' || c == '-') {
                    exp_negative_ = c == '-';
                    state_ = exp_sign;
                    return;
                }
                [[fallthrough]];
            case exp_sign:
            case exp_digits:
                if (d) {
                    if (exponent_ < 1000000000LL) exponent_ = exponent_ * 10 + (c - '0');
                    state_ = exp_digits;
                } else {
                    state_ = bad;
                }
                return;
            case bad:
                return;
        }
    }

    std::string head_;
    state state_ = start;
    bool negative_ = false;
    std::string digits_;        // first significant digits
    bool sticky_ = false;       // a non-zero digit after them
    long long mantissa_digits_ = 0;
    long long int_significant_ = 0;     // significant digits before the point
    long long frac_leading_zeros_ = 0;  // zeros after the point before the first significant digit
    bool exp_negative_ = false;
    long long exponent_ = 0;
};

// What a scanned part of a weight file holds: how many values, how many line
// feeds, where the scan stopped, and the first fault, if any.
struct part_result {
    int commas = 0;  // commas of the separator run the part ends in (none when it ends in an item)
    long count = 0;
    long lfs = 0;           // line feeds up to the stop
    std::size_t stop = 0;   // bytes scanned
    enum { none, empty, not_number } fault = none;
    std::string item;       // the item that is not a number
};

// Scans the items of a part that ends inside a separator run or at the end
// of the file. Separators are runs of blanks, tabs and line ends holding at
// most one comma; before the first value of the file there is none. A part
// may begin inside a run whose first `commas` commas came before it. The
// first `store` values are converted and appended to out (the scan stops
// after the last of them); the others are only checked.
void scan_part(std::string_view bytes, bool file_start, int commas, long store, std::vector<float>* out,
               part_result& r) {
    const char* const begin = bytes.data();
    const char* p = begin;
    const char* const end = p + bytes.size();
    bool first = file_start;
    for (;;) {
        for (; p < end; ++p) {
            const unsigned char k = byte_class[static_cast<unsigned char>(*p)];
            if (k == item_byte) break;
            if (k == lf_byte) {
                ++r.lfs;
            } else if (k == comma_byte && (++commas > 1 || first)) {
                r.fault = part_result::empty;
                r.stop = static_cast<std::size_t>(p - begin);
                return;
            }
        }
        if (p == end) {
            r.commas = commas;
            break;
        }
        first = false;
        commas = 0;
        const char* q = p;
        if (r.count < store) {
            float v = 0;
            if (const char* item_end = quick_item(p, end, v)) {
                q = item_end;
            } else {
                while (q < end && byte_class[static_cast<unsigned char>(*q)] == item_byte) ++q;
                const std::string_view item(p, static_cast<std::size_t>(q - p));
                if (!parse_weight(item, v)) {
                    r.fault = part_result::not_number;
                    r.item = item;
                    r.stop = static_cast<std::size_t>(p - begin);
                    return;
                }
            }
            out->push_back(v);
        } else {
            while (q < end && byte_class[static_cast<unsigned char>(*q)] == item_byte) ++q;
            const std::string_view item(p, static_cast<std::size_t>(q - p));
            if (!is_number_item(item)) {
                r.fault = part_result::not_number;
                r.item = item;
                r.stop = static_cast<std::size_t>(p - begin);
                return;
            }
        }
        p = q;
        ++r.count;
        if (r.count == store) break;
    }
    r.stop = static_cast<std::size_t>(p - begin);
}

// Where the bytes read so far may be cut for scanning: at their end when
// they end in separators, else where their last item starts, which the next
// read may continue; 0 when one item fills them all.
std::size_t scan_end(std::string_view bytes) {
    if (byte_class[static_cast<unsigned char>(bytes.back())] != item_byte) return bytes.size();
    for (std::size_t i = bytes.size(); i > 1; --i) {
        if (byte_class[static_cast<unsigned char>(bytes[i - 1])] == item_byte &&
            byte_class[static_cast<unsigned char>(bytes[i - 2])] != item_byte) {
            return i - 1;
        }
    }
    return 0;
}

// Splits region into up to n parts, each ending where an item starts.
std::vector<std::string_view> split_parts(std::string_view region, int n) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (int i = 1; i < n; ++i) {
        std::size_t cut = region.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(n);
        if (cut <= from) continue;
        while (cut < region.size() && !(byte_class[static_cast<unsigned char>(region[cut])] == item_byte &&
                                        byte_class[static_cast<unsigned char>(region[cut - 1])] != item_byte)) {
            ++cut;
        }
        if (cut >= region.size()) break;
        parts.push_back(region.substr(from, cut - from));
        from = cut;
    }
    parts.push_back(region.substr(from));
    return parts;
}

constexpr std::size_t parallel_part = std::size_t{64} << 10;  // least bytes worth a thread
// An item is followed in pieces only once it is longer than this (and than
// a block): the digest takes decimal items, and inf, infinity and nan are
// shorter.
constexpr std::size_t shortest_long_item = 64;

}  // namespace

std::vector<float> read_weight_values(input_file& file, long count, long keep, int threads, std::size_t block) {
    block = std::max<std::size_t>(block, 1);
    keep = std::min(keep, count);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(keep));
    std::unique_ptr<char[]> buf;
    std::size_t capacity = 0;
    std::size_t held = 0;  // bytes in buf: an item carried over, then new bytes
    long counted = 0;      // values before the unscanned bytes
    long lfs = 0;          // line feeds before the unscanned bytes
    int commas = 0;        // commas of the separator run the scanned bytes end in
    bool at_end = false;
    char last_byte = 0;
    bool any_byte = false;

    // Adds a scanned part; a fault in it ends the read unless it lies after
    // the last value needed.
    auto take = [&](const part_result& r) {
        if (r.fault != part_result::none && counted + r.count < count) {
            const std::string where = " (line " + std::to_string(lfs + r.lfs + 1) + ")";
            value_error(file.name(), counted + r.count + 1,
                        r.fault == part_result::empty ? "is empty" + where : "is not a number: " + shown(r.item) + where);
        }
        counted += r.count;
        lfs += r.lfs;
    };

    while (counted < count) {
        if (!at_end) {
            if (capacity < held + block) {
                // Grows only while one item fills a whole block.
                auto bigger = std::unique_ptr<char[]>(new char[held + block]);
                if (held > 0) std::memcpy(bigger.get(), buf.get(), held);
                buf = std::move(bigger);
                capacity = held + block;
            }
            const std::size_t got = file.read(buf.get() + held, block);
            if (got == 0) {
                at_end = true;
            } else {
                held += got;
                last_byte = buf[held - 1];
                any_byte = true;
            }
        }
        if (held == 0) break;
        // Scan up to the start of the last item, which the next read may
        // continue; at the end of the file scan everything.
        const std::string_view bytes(buf.get(), held);
        const std::size_t cut = at_end ? held : scan_end(bytes);
        if (cut == 0) {
            if (!at_end && held >= std::max(block, shortest_long_item)) {
                // One item fills a whole block: follow it to its end in
                // blocks, holding only a digest of it.
                long_item item;
                item.feed(bytes);
                while (!item.failed()) {
                    held = file.read(buf.get(), block);
                    if (held == 0) {
                        at_end = true;
                        break;
                    }
                    last_byte = buf[held - 1];
                    std::size_t j = 0;
                    while (j < held && byte_class[static_cast<unsigned char>(buf[j])] == item_byte) ++j;
                    item.feed(std::string_view(buf.get(), j));
                    if (j < held) {
                        std::memmove(buf.get(), buf.get() + j, held - j);
                        held -= j;
                        break;
                    }
                }
                float v = 0;
                if (!item.value(v)) {
                    value_error(file.name(), counted + 1,
                                "is not a number: " + shown(item.head()) + " (line " + std::to_string(lfs + 1) + ")");
                }
                if (static_cast<long>(values.size()) < keep) values.push_back(v);
                ++counted;
                commas = 0;
            }
            continue;
        }
        std::string_view region = bytes.substr(0, cut);
        if (static_cast<long>(values.size()) < keep) {
            // The values kept come first, in order, on this thread.
            part_result r;
            scan_part(region, counted == 0, commas, keep - static_cast<long>(values.size()), &values, r);
            take(r);
            region.remove_prefix(r.stop);
            commas = r.commas;
        }
        if (!region.empty() && counted < count) {
            const int n = std::max(1, std::min(threads, static_cast<int>(region.size() / parallel_part)));
            const std::vector<std::string_view> parts = split_parts(region, n);
            std::vector<part_result> results(parts.size());
            {
                // Parts whose thread cannot be started are scanned here.
                std::vector<std::jthread> helpers;
                std::size_t started = 1;
                try {
                    for (; started < parts.size(); ++started) {
                        helpers.emplace_back([&parts, &results, started] {
                            scan_part(parts[started], false, 0, 0, nullptr, results[started]);
                        });
                    }
                } catch (const std::system_error&) {
                }
                scan_part(parts[0], counted == 0, commas, 0, nullptr, results[0]);
                for (std::size_t i = started; i < parts.size(); ++i) scan_part(parts[i], false, 0, 0, nullptr, results[i]);
            }
            for (const part_result& r : results) {
                take(r);
                if (counted >= count) break;
            }
            commas = results.back().commas;
        }
        std::memmove(buf.get(), buf.get() + cut, held - cut);
        held -= cut;
        if (at_end) break;
    }
    if (counted < count) {
        const long lines = lfs + ((any_byte && last_byte != '\n') ? 1 : 0);
        value_error(file.name(), counted + 1,
                    "of " + std::to_string(count) + " is missing (file ends at line " + std::to_string(lines) + ")");
    }
    return values;
}

weights load_weights(const std::filesystem::path& dir, int threads) {
    input_file f1(dir / "Weights1", "Weights1");
    input_file f2(dir / "Weights2", "Weights2");
    // With more threads, larger blocks: fewer rounds of starting threads to
    // check the parts of a block. The buffer is gone before scoring starts,
    // so it does not raise the run's peak memory.
    const std::size_t block = weight_block * static_cast<std::size_t>(std::clamp(threads, 1, 8));
    weights wt;
    wt.w = read_weight_values(f1, w_values, w_kept, threads, block);
    wt.w2 = read_weight_values(f2, w2_values, w2_kept, threads, block);
    return wt;
}

void fill_slot(input& x, int p, const onehot& vec) {
    const auto base = static_cast<std::size_t>((p - 1) * ncodes);
    for (std::size_t a = 0; a < static_cast<std::size_t>(ncodes); ++a) x[base + a] = static_cast<float>(vec[a]);
}

float sigmoid(float z) {
    const float e = ::expf(-z);
    const float s = 1.0f + e;
    const float t = 1.0f / s;
    const float u = 0.8f * t;
    return u + 0.1f;
}

float binar(float z) { return z > 0.0f ? 1.0f : 0.0f; }

float eval_network(const input& x, const weights& wt) {
    std::array<float, nhid> hid{};
    for (int n = 1; n <= nhid; ++n) {
        float sum = wt.W(0, n) * bias;
        for (int q = 1; q <= ninput; ++q) {
            const float product = wt.W(q, n) * x[static_cast<std::size_t>(q - 1)];
            sum = product + sum;
        }
        hid[static_cast<std::size_t>(n - 1)] = sigmoid(sum);
    }
    std::array<float, nout> out{};
    for (int o = 1; o <= nout; ++o) {
        float sum = wt.W2(0, o) * bias;
        for (int n = 1; n <= nhid; ++n) {
            const float product = wt.W2(n, o) * hid[static_cast<std::size_t>(n - 1)];
            sum = product + sum;
        }
        out[static_cast<std::size_t>(o - 1)] = sigmoid(sum);
    }
    return out[nout - 1];
}

namespace {

// Row c: the inputs of a slot whose code is c, at [1..20].
constexpr std::array<std::array<float, ncodes + 1>, ncodes + 1> make_slot_inputs() {
    std::array<std::array<float, ncodes + 1>, ncodes + 1> rows{};
    for (int c = 1; c <= ncodes; ++c) rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(c)] = 1.0f;
    return rows;
}
constexpr auto slot_inputs = make_slot_inputs();

}  // namespace

window_net::window_net(const weights& wt, exp_path path) : wt_(wt), variant_(checked_exp_variant(path)) {
    for (int n = 1; n <= nhid; ++n) {
        // w(q, n) for q = 0..780; q = (p-1)*20 + c for slot p and code c.
        const float* w = wt.w.data() + static_cast<std::size_t>((n - 1) * w_rows);
        auto& t = table_[static_cast<std::size_t>(n - 1)];
        t.assign(static_cast<std::size_t>(nwin * (ncodes + 1)), 0.0f);
        float* row = t.data();
        bool finite = true;
        for (int p = 1; p <= nwin; ++p, row += ncodes + 1) {
            for (int c = 1; c <= ncodes; ++c) {
                const float v = w[(p - 1) * ncodes + c];
                finite = finite && std::isfinite(v);
                row[c] = v;
            }
        }
        bias_[static_cast<std::size_t>(n - 1)] = w[0] * bias;
        dense_[static_cast<std::size_t>(n - 1)] = !finite;
    }
    for (int n = 0; n <= nhid; ++n) w2_[static_cast<std::size_t>(n)] = wt.W2(n, 1);
    lanes_.assign(static_cast<std::size_t>(nwin * (ncodes + 1)), lanes{0.0f, 0.0f, 0.0f, 0.0f});
    lanes* entry = lanes_.data();
    const float* units[nhid] = {table_[0].data(), table_[1].data(), table_[2].data()};
    for (std::size_t i = 0; i < lanes_.size(); ++i) entry[i] = lanes{units[0][i], units[1][i], units[2][i], 0.0f};
    bias_lanes_ = lanes{bias_[0], bias_[1], bias_[2], 0.0f};
}

float window_net::dense_sum(int n, const std::array<int, nwin>& codes) const {
    // w(q, n) for q = 0..780, q = (p-1)*20 + a for slot p and residue a.
    const float* w = wt_.w.data() + static_cast<std::size_t>((n - 1) * w_rows);
    float sum = w[0] * bias;
    for (int p = 1; p <= nwin; ++p) {
        // The slot's 20 inputs: 1.0 at its code, 0.0 elsewhere (all 0.0 for code 0).
        const float* x = slot_inputs[static_cast<std::size_t>(codes.data()[p - 1])].data();
        const float* wp = w + (p - 1) * ncodes;
        for (int a = 1; a <= ncodes; ++a) {
            const float product = wp[a] * x[a];
            sum = product + sum;
        }
    }
    return sum;
}

lanes window_net::outputs(const std::array<lanes, 4>& sums) const {
    lanes scores;
    sigmoid_stage(variant_, std::span(&sums, 1), &scores, w2_);
    return scores;
}

void window_net::outputs(std::span<const std::array<lanes, 4>> sums, lanes* scores) const {
    sigmoid_stage(variant_, sums, scores, w2_);
}

float window_net::output(float s1, float s2, float s3) const {
    const float h1 = sigmoid(s1);
    const float h2 = sigmoid(s2);
    const float h3 = sigmoid(s3);
    float sum = w2_[0] * bias;
    sum = w2_[1] * h1 + sum;
    sum = w2_[2] * h2 + sum;
    sum = w2_[3] * h3 + sum;
    return sigmoid(sum);
}

}  // namespace net
