// An independent reading of weight files, for the fuzz targets: the
// accepted notations walked part by part, separators and empty values found
// byte by byte, and each value converted by strtof (d and D read as e).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/file_io.hpp"
#include "fuzz_support.hpp"
#include "testingshift1/weight_files.hpp"
#include "weight_notation.hpp"
#include "weight_scan.hpp"

namespace fuzz {

inline bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

inline bool same_letters(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The accepted notations, walked part by part: sign, mantissa (digits,
// point, digits; at least one digit), exponent (letter, sign, digits); or a
// signed inf, infinity or nan.
inline bool well_formed(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (same_letters(s, "inf") || same_letters(s, "infinity") || same_letters(s, "nan")) return true;
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i == s.size()) return true;
    if (std::strchr("eEdD", s[i]) == nullptr || s[i] == '\0') return false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && digit(s[i])) ++i;
    return i > exp_start && i == s.size();
}

// strtof of the item with d and D read as e; it must take the whole text.
inline float strtof_value(std::string_view item) {
    std::string text(item);
    for (char& c : text) {
        if (c == 'd' || c == 'D') c = 'e';
    }
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    FUZZ_CHECK(end == text.c_str() + text.size(), "strtof stopped early in " + fuzz::quoted(item));
    return v;
}

inline bool same_float(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

inline std::string show(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

// What the first `count` values of a file give: the values, or the first
// fault, the value it stands at and the line it stands on.
struct expected_read {
    std::vector<float> values;
    long bad = 0;         // 1-based value number of the fault; 0 when the read succeeds
    std::string problem;  // "is empty", "is not a number", "is missing"
    long line = 0;        // line of the fault, or the number of lines of the file when a value is missing
};

// Values after the first `convert` are only checked to be numbers.
inline expected_read read_values(std::string_view file, long count, long convert) {
    expected_read r;
    std::size_t p = 0;
    long lfs = 0;
    long n = 0;  // values read
    while (n < count) {
        const long next = n + 1;
        int commas = 0;
        for (; p < file.size() && separator(file[p]); ++p) {
            if (file[p] == '\n') ++lfs;
            // An empty value: a second comma in one separator, or one before the first value.
            if (file[p] == ',' && (++commas == 2 || n == 0)) {
                r.bad = next;
                r.problem = "is empty";
                r.line = lfs + 1;
                return r;
            }
        }
        if (p == file.size()) {
            r.bad = next;
            r.problem = "is missing";
            r.line = lfs + ((!file.empty() && file.back() != '\n') ? 1 : 0);
            return r;
        }
        std::size_t q = p;
        while (q < file.size() && !separator(file[q])) ++q;
        const std::string_view item = file.substr(p, q - p);
        if (!well_formed(item)) {
            r.bad = next;
            r.problem = "is not a number";
            r.line = lfs + 1;
            return r;
        }
        if (++n <= convert) r.values.push_back(strtof_value(item));
        p = q;
    }
    return r;
}

// The number after `key` in text, or -1.
inline long number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

inline void check_item(std::string_view item) {
    float got = 0;
    const bool accepted = ts1::parse_weight(item, got);
    const bool expected = well_formed(item);
    FUZZ_CHECK(accepted == expected,
               "parse_weight " + std::string(accepted ? "accepts " : "rejects ") + fuzz::quoted(item));
    if (accepted) {
        const float want = strtof_value(item);
        FUZZ_CHECK(same_float(got, want), fuzz::quoted(item) + " gives " + show(got) + ", strtof " + show(want));
    }
}

inline std::string describe(const ts1::part_result& r) {
    return "fault " + std::to_string(static_cast<int>(r.fault)) + ", count " + std::to_string(r.count) + ", lfs " +
           std::to_string(r.lfs) + ", stop " + std::to_string(r.stop) + ", commas " + std::to_string(r.commas) +
           ", item " + fuzz::quoted(r.item);
}

// The checks of the values not kept, in vector lanes of each instruction
// set and split into parts of `least_part` bytes on threads, must give what
// the item-by-item scan gives.
inline void check_vector_scan(std::string_view text, bool file_start, int commas, std::size_t least_part) {
    ts1::part_result want;
    ts1::scan_part(text, file_start, commas, 0, nullptr, want);
    std::vector<ts1::instruction_set> sets = {ts1::instruction_set::sse2};
    if (ts1::widest_instructions() == ts1::instruction_set::avx2) sets.push_back(ts1::instruction_set::avx2);
    for (const ts1::instruction_set set : sets) {
        ts1::part_result got;
        ts1::check_part(text, file_start, commas, got, set);
        FUZZ_CHECK(describe(got) == describe(want),
                   "check_part: " + describe(got) + ", item scan: " + describe(want) + ": " + fuzz::quoted(text));
    }
    const ts1::part_result split = ts1::check_region(text, file_start, commas, 4, least_part);
    FUZZ_CHECK(describe(split) == describe(want),
               "check_region: " + describe(split) + ", item scan: " + describe(want) + ": " + fuzz::quoted(text));
}

// Reads the first count values of file, given as the descriptor fd (taken
// over), and checks the values kept, or the fault and where it is reported,
// against the independent reading above.
inline void check_read(std::string_view file, int fd, long count, long keep, int threads,
                       std::size_t block = ts1::weight_block, std::size_t least_part = ts1::weight_part) {
    ts1::input_file f(fd, "Weights1");
    const std::string what = fuzz::quoted(file) + ", count " + std::to_string(count) + ", keep " + std::to_string(keep);
    const expected_read want = read_values(file, count, std::min(keep, count));
    try {
        const std::vector<float> got = ts1::read_weight_values(f, count, keep, threads, block, least_part);
        FUZZ_CHECK(want.bad == 0, "accepted, but value " + std::to_string(want.bad) + " " + want.problem + ": " + what);
        const std::size_t kept = static_cast<std::size_t>(std::min(keep, count));
        FUZZ_CHECK(got.size() == kept, std::to_string(got.size()) + " values kept: " + what);
        for (std::size_t i = 0; i < kept; ++i) {
            FUZZ_CHECK(same_float(got[i], want.values[i]), "value " + std::to_string(i + 1) + " is " + show(got[i]) +
                                                               ", strtof gives " + show(want.values[i]) + ": " + what);
        }
    } catch (const ts1::error& e) {
        const std::string message = e.what();
        FUZZ_CHECK(want.bad != 0, "rejected (" + message + "): " + what);
        // "Weights1: value <n> <problem> ... (line <l>)" or "(file ends at line <l>)".
        FUZZ_CHECK(
            message.rfind("Weights1: value " + std::to_string(want.bad) + " ", 0) == 0,
            "message " + message + ", expected value " + std::to_string(want.bad) + " " + want.problem + ": " + what);
        if (want.problem == "is missing") {
            FUZZ_CHECK(message.find("of " + std::to_string(count) + " is missing") != std::string::npos,
                       message + ": " + what);
            FUZZ_CHECK(number_after(message, "(file ends at line ") == want.line,
                       message + ", expected line " + std::to_string(want.line) + ": " + what);
        } else {
            FUZZ_CHECK(message.find(want.problem) != std::string::npos,
                       message + ", expected " + want.problem + ": " + what);
            FUZZ_CHECK(number_after(message, "(line ") == want.line,
                       message + ", expected line " + std::to_string(want.line) + ": " + what);
        }
    }
}

}  // namespace fuzz
