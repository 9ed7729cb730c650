// The report page: one self-contained HTML file with the run summary, the
// sequence table and the data for drawing each sequence's profile on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "testingshift1/report/run_model.hpp"

namespace ts1::report {

struct page_options {
    std::string folder;     // where the run's files were read, as shown on the page
    std::string names_map;  // the names map's path, empty without one
};

// The whole page of a run read from its files (page_builder.hpp builds it
// a sequence at a time).
std::string render_page(const run_data& run, const page_options& options);

// Appends the UTF-8 encoding of code point cp.
void append_utf8(std::string& out, char32_t cp);

// Text for the page from bytes that may not be UTF-8: valid UTF-8 stays as it
// is, while each byte of an invalid sequence, of a control character or of a
// character that would reorder the text around it becomes the private-use
// character U+E000 + byte, which the page shows as \xNN.
std::string display_text(std::string_view bytes);

// The compact profile encoding, one symbol per residue: the score in hundredths
// (0..most_profile_score) as the character score_symbols[score], except that a
// residue showing undecided_score that is a hit is undecided_hit and one that
// may be a hit is undecided_possible (any other score tells by itself whether
// it is a hit). A symbol followed by the character U+0100 + m - 1 stands for
// m + 1 residues with that symbol.
inline constexpr std::string_view score_symbols =
    "!#$%&'()*+,-./0123456789:;=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
static_assert(score_symbols.size() == most_profile_score + 1, "one symbol per profile score");
inline constexpr char32_t undecided_hit = 0xA1;
inline constexpr char32_t undecided_possible = 0xA2;
inline constexpr char32_t repeat_base = 0x100;
inline constexpr std::size_t longest_repeat = 0xD800 - 0x100;  // keeps clear of the surrogates

// Appends the encoding of n residues; returns the number of characters
// (UTF-16 code units) appended.
std::size_t encode_profile(std::string& out, const std::uint8_t* scores, const hit_state* hits, std::size_t n);

// The threshold as the page shows it: the shortest text that reads back to it.
std::string threshold_text();

// The page's script (page.js) with the run's constants filled in: each
// "@name@" of `script` becomes the value of that name (thresh, top_score,
// top_tenths, undecided, undecided_text, above, above_text, listed). Throws
// std::logic_error for an "@" that starts no known name.
std::string fill_constants(std::string_view script);

// A JSON string literal for UTF-8 text, safe inside a <script> element: "<"
// is escaped, so neither "</script" nor "<!--" can occur.
std::string json_string(std::string_view utf8);

// Text with &, <, > and " replaced by character references.
std::string html_escape(std::string_view utf8);

}  // namespace ts1::report
