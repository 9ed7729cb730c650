#include "network.hpp"

#include <cerrno>
#include <charconv>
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

bool is_separator(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_item_end(int c) { return c < 0 || c == ',' || is_separator(c); }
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

// True when item is digits with an optional point (at least one digit) and
// an optional exponent marker e, E, d or D with an optional sign and digits.
bool is_decimal(std::string_view item) {
    std::size_t i = 0;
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

// Longest item accepted; a longer run of non-separators is reported as not a number.
constexpr std::size_t max_item = 65536;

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

bool parse_weight(std::string_view item, float& value) {
    const bool negative = !item.empty() && item[0] == '-';
    std::string_view body = item;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        value = negative ? -INFINITY : INFINITY;
        return true;
    }
    if (equals_ignoring_case(body, "nan")) {
        value = negative ? -NAN : NAN;
        return true;
    }
    if (!is_decimal(body)) return false;

    // from_chars knows neither a leading '+' nor the exponent letters d and D.
    std::string text;
    text.reserve(body.size() + 1);
    if (negative) text += '-';
    for (const char c : body) text += (c == 'd' || c == 'D') ? 'e' : c;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == text.data() + text.size()) return true;
    // Out of range: strtof gives infinity on overflow and the nearest
    // subnormal or zero on underflow, as the nearest float requires.
    errno = 0;
    value = std::strtof(text.c_str(), nullptr);
    return true;
}

std::vector<float> read_weight_values(input_file& file, long count) {
    chunk_reader in(file);
    std::vector<float> values(static_cast<std::size_t>(count));
    long line = 1;  // line of the current position
    bool last_lf = false;
    bool any = false;  // whether the file holds any byte before the current position
    for (long index = 1; index <= count; ++index) {
        // Separator: blanks, tabs and line ends holding at most one comma,
        // and no comma before the first value.
        int commas = 0;
        int c = in.peek();
        while (c >= 0 && (is_separator(c) || c == ',')) {
            if (c == ',') {
                ++commas;
                if (commas > 1 || index == 1) value_error(file.name(), index, "is empty (line " + std::to_string(line) + ")");
            }
            if (c == '\n') ++line;
            last_lf = c == '\n';
            any = true;
            in.advance();
            c = in.peek();
        }
        if (c < 0) {
            const long lines = (any && !last_lf) ? line : line - 1;
            value_error(file.name(), index,
                        "of " + std::to_string(count) + " is missing (file ends at line " + std::to_string(lines) + ")");
        }
        in.mark();
        while (!is_item_end(c) && in.marked_length() <= max_item) {
            in.advance();
            c = in.peek();
        }
        last_lf = false;
        any = true;
        const std::string_view item = in.marked_view();
        float v = 0;
        if (item.size() > max_item || !parse_weight(item, v)) {
            value_error(file.name(), index, "is not a number: " + shown(item) + " (line " + std::to_string(line) + ")");
        }
        values[static_cast<std::size_t>(index - 1)] = v;
    }
    return values;
}

weights load_weights(const std::filesystem::path& dir) {
    input_file f1(dir / "Weights1", "Weights1");
    input_file f2(dir / "Weights2", "Weights2");
    weights wt;
    wt.w = read_weight_values(f1, w_values);
    wt.w2 = read_weight_values(f2, w2_values);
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

window_net::window_net(const weights& wt) : wt_(wt) {
    for (int n = 1; n <= nhid; ++n) {
        auto& t = table_[static_cast<std::size_t>(n - 1)];
        t.assign(static_cast<std::size_t>(nwin * (ncodes + 1)), 0.0f);
        bool finite = true;
        for (int p = 1; p <= nwin; ++p) {
            for (int c = 1; c <= ncodes; ++c) {
                const float v = wt.W((p - 1) * ncodes + c, n);
                finite = finite && std::isfinite(v);
                t[static_cast<std::size_t>((p - 1) * (ncodes + 1) + c)] = v;
            }
        }
        bias_[static_cast<std::size_t>(n - 1)] = wt.W(0, n) * bias;
        dense_[static_cast<std::size_t>(n - 1)] = !finite;
    }
    for (int n = 0; n <= nhid; ++n) w2_[static_cast<std::size_t>(n)] = wt.W2(n, 1);
}

float window_net::dense_sum(int n, const std::array<int, nwin>& codes) const {
    float sum = wt_.W(0, n) * bias;
    for (int q = 1; q <= ninput; ++q) {
        const int p = (q - 1) / ncodes + 1;
        const int a = (q - 1) % ncodes + 1;
        const float xq = codes[static_cast<std::size_t>(p - 1)] == a ? 1.0f : 0.0f;
        const float product = wt_.W(q, n) * xq;
        sum = product + sum;
    }
    return sum;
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
