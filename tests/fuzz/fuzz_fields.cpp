// Any float, any integer, any text, widths 1..20 and 0..9 decimals: every
// field keeps its width and shows what the field rules give, worked out
// here from the C library's own conversions.
//
// Input: 4 bytes of float bits, 8 bytes of integer, a width byte, a
// decimals byte, then the text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "testingshift1/fields.hpp"
#include "fuzz_support.hpp"

namespace {

// text right-aligned in w columns, or w asterisks when it is wider.
std::string in_columns(const std::string& text, int w) {
    const auto width = static_cast<std::size_t>(w);
    if (text.size() > width) return std::string(width, '*');
    return std::string(width - text.size(), ' ') + text;
}

std::string expected_int(std::int64_t v, int w) { return in_columns(std::to_string(v), w); }

// printf rounds the exact binary value to nearest, ties to even; '#' keeps
// the point when there are no decimals. A zero of either sign shows no sign.
std::string expected_fixed(float v, int w, int d) {
    if (std::isnan(v)) return in_columns("NaN", w);
    if (std::isinf(v)) return in_columns(v < 0 ? "-Inf" : "Inf", w);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%#.*f", d, v == 0.0f ? 0.0 : static_cast<double>(v));
    std::string text = buf;
    const auto width = static_cast<std::size_t>(w);
    if (text.size() > width) {
        // The integer part 0 goes when no column is spare for it.
        const std::size_t zero = text[0] == '-' ? 1 : 0;
        if (text.compare(zero, 2, "0.") == 0 && text.size() - 1 <= width) text.erase(zero, 1);
    }
    return in_columns(text, w);
}

std::string expected_text(std::string_view text, int w) {
    const auto width = static_cast<std::size_t>(w);
    if (text.size() >= width) return std::string(text.substr(0, width));
    return std::string(width - text.size(), ' ') + std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input_bytes in(data, size);
    const std::uint32_t bits = in.u32();
    float v = 0;
    std::memcpy(&v, &bits, sizeof v);
    const auto i = static_cast<std::int64_t>(in.u64());
    const int w = 1 + in.byte() % 20;
    const int d = in.byte() % 10;
    const std::string_view text = in.rest();

    char shown[64];
    std::snprintf(shown, sizeof shown, "%a (bits %08x)", static_cast<double>(v), bits);
    const std::string args = " with width " + std::to_string(w) + ", decimals " + std::to_string(d);

    // All fields one after another in one buffer, as a line is built.
    ts1::fields::buffer out;
    ts1::fields::int_field(out, i, w);
    ts1::fields::fixed_field(out, v, w, d);
    ts1::fields::text_field(out, text, w);
    ts1::fields::blanks(out, w);
    ts1::fields::int_field(out, static_cast<std::int32_t>(i), w);
    ts1::fields::end_line(out);
    const std::string line = out.str();
    const auto width = static_cast<std::size_t>(w);
    FUZZ_CHECK(line.size() == 5 * width + 1, "line of " + std::to_string(line.size()) + " bytes" + args);

    const std::string got_int = line.substr(0, width);
    const std::string want_int = expected_int(i, w);
    FUZZ_CHECK(got_int == want_int,
               "integer " + std::to_string(i) + args + ": |" + got_int + "|, expected |" + want_int + "|");

    const std::string got_fixed = line.substr(width, width);
    const std::string want_fixed = expected_fixed(v, w, d);
    FUZZ_CHECK(got_fixed == want_fixed,
               std::string("real ") + shown + args + ": |" + got_fixed + "|, expected |" + want_fixed + "|");

    const std::string got_text = line.substr(2 * width, width);
    FUZZ_CHECK(got_text == expected_text(text, w), "text " + fuzz::quoted(text) + args + ": " + fuzz::quoted(got_text));

    FUZZ_CHECK(line.substr(3 * width, width) == std::string(width, ' '), "blanks" + args);

    const auto i32 = static_cast<std::int32_t>(i);
    const std::string got_i32 = line.substr(4 * width, width);
    FUZZ_CHECK(got_i32 == expected_int(i32, w), "integer " + std::to_string(i32) + args + ": |" + got_i32 + "|");
    FUZZ_CHECK(line.back() == '\n', "no line feed" + args);
    return 0;
}
