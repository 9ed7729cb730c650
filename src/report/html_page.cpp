/*
 * Turns the data of a run into text that can stand inside an HTML page. Names and paths go through
 * display_text, which gives valid UTF-8, and then through json_string or html_escape, depending on
 * where they are placed. Scores become a string of symbols with run lengths in encode_profile, and
 * fill_constants puts the program's constants into the page script. render_page ties this together
 * for a run held in memory: it adds the sequences in order to a page_builder and then collects the
 * written pieces in one string.
 */
#include "testingshift1/report/html_page.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "testingshift1/report/field_parse.hpp"
#include "testingshift1/report/page_builder.hpp"

namespace ts1::report {

namespace {

// Length of the valid UTF-8 sequence at the start of s, with its code point;
// 0 when s does not start with one (overlong forms and surrogates included).
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
    // Reads the first byte at once, so s must not be empty; display_text calls this only while
    // bytes are left.
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        // The lead bytes C0 and C1 are left out because they could only start overlong forms. min
        // is the lowest code point that needs this many bytes.
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below the 0x800 that three bytes are for, and is refused; ED A0 80
    // decodes to the surrogate D800 and is refused as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Characters that the page shows as their bytes: controls, the private-use
// range that stands for bytes, and the marks and overrides that would reorder
// the text around them.
bool shown_as_bytes(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xE000 && cp <= 0xE0FF) || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

// Does not check cp, so the caller must pass a code point up to 0x10FFFF. Example: 0xE041 is
// written as the bytes EE 81 81.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string display_text(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence(bytes, cp);
        // Valid private-use characters from U+E000 to U+E0FF are split into bytes too. If they
        // were copied, they could not be told from the characters that stand for single bytes.
        if (n > 0 && !shown_as_bytes(cp)) {
            out.append(bytes.substr(0, n));
        } else {
            // With an invalid sequence just one byte is consumed, so the loop moves on and
            // decoding can pick up again at the next byte.
            if (n == 0) n = 1;
            // The byte FF becomes U+E0FF. The valid but hidden mark U+200E, bytes E2 80 8E,
            // becomes the three characters U+E0E2, U+E080 and U+E08E.
            for (std::size_t k = 0; k < n; ++k) append_utf8(out, 0xE000 + static_cast<unsigned char>(bytes[k]));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

// Appends to out and returns the number of characters added, which is not the number of bytes,
// since symbols and repeat characters may take several. scores and hits must both hold n entries.
std::size_t encode_profile(std::string& out, const std::uint8_t* scores, const hit_state* hits, std::size_t n) {
    const auto symbol = [&](std::size_t p) -> char32_t {
        // This check must come before the lookup, because the score is the index into
        // score_symbols.
        if (scores[p] > most_profile_score) throw std::logic_error("profile score above the highest score");
        // The hit state matters at undecided_score alone; any other score gets its symbol without
        // a look at hits. Equal scores with different states therefore end a run.
        if (scores[p] == undecided_score && hits[p] == hit_state::hit) return undecided_hit;
        if (scores[p] == undecided_score && hits[p] == hit_state::possible) return undecided_possible;
        return static_cast<unsigned char>(score_symbols[scores[p]]);
    };
    std::size_t units = 0;
    for (std::size_t p = 0; p < n;) {
        const char32_t s = symbol(p);
        std::size_t run = 1;
        while (p + run < n && symbol(p + run) == s) ++run;
        p += run;
        append_utf8(out, s);
        ++units;
        std::size_t more = run - 1;
        // A repeat character costs two or three bytes: worth it from 3 on.
        if (more < 3) {
            for (; more > 0; --more, ++units) append_utf8(out, s);
        }
        while (more > 0) {
            // A repeat character means "the symbol before it, m more times" and is coded as
            // repeat_base + m - 1. A run of 5 gives the symbol and then, if longest_repeat allows
            // 4, repeat_base + 3. Longer runs take several repeat characters in a row.
            const std::size_t m = std::min(more, longest_repeat);
            append_utf8(out, repeat_base + static_cast<char32_t>(m - 1));
            ++units;
            more -= m;
        }
    }
    return units;
}

std::string threshold_text() {
    char text[32];
    // to_chars writes the shortest text that reads back as the same value. It ignores the locale
    // and adds no terminating zero, hence the end pointer.
    const auto end = std::to_chars(text, text + sizeof text, ts1::thresh).ptr;
    return std::string(text, end);
}

// Replaces each @name@ in the script by its value. An '@' has no other use here: one without a
// partner, or around a name not in the table, throws, so a mistyped constant cannot reach the
// page.
std::string fill_constants(std::string_view script) {
    const auto score_text = [](int hundredths) { return decimal_text(hundredths, ts1::profile_decimals); };
    const std::pair<std::string_view, std::string> values[] = {
        {"thresh", threshold_text()},
        {"top_score", decimal_text(most_score_tenths, ts1::listed_decimals)},
        {"top_tenths", std::to_string(most_score_tenths)},
        {"undecided", std::to_string(undecided_score)},
        {"undecided_text", score_text(undecided_score)},
        {"above", std::to_string(undecided_score + 1)},
        {"above_text", score_text(undecided_score + 1)},
        {"listed", std::to_string(listed_hits)},
    };
    std::string out;
    out.reserve(script.size());
    for (;;) {
        const std::size_t at = script.find('@');
        // Without a further '@', at is npos and substr takes all that is left, so the rest of the
        // script is copied before the return.
        out.append(script.substr(0, at));
        if (at == std::string_view::npos) return out;
        script.remove_prefix(at + 1);
        const std::size_t end = script.find('@');
        const std::string_view name = script.substr(0, end);
        const auto* v =
            std::find_if(std::begin(values), std::end(values), [&](const auto& e) { return e.first == name; });
        if (end == std::string_view::npos || v == std::end(values)) {
            throw std::logic_error("page script: unknown constant @" + std::string(name.substr(0, 20)));
        }
        out += v->second;
        script.remove_prefix(end + 1);
    }
}

std::string json_string(std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<') {  // no "</script" and no "<!--" inside the element
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == 0xE2 && i + 2 < utf8.size() && utf8[i + 1] == '\x80' &&
                   (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
            // The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029. The length test before it
            // keeps the look ahead inside the text, and i skips the two bytes used here.
            out += utf8[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";  // line and paragraph separators
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Apostrophes pass unchanged, so the result suits element text and attributes in double quotes.
std::string html_escape(std::string_view utf8) {
    std::string out;
    for (const char c : utf8) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string render_page(const run_data& run, const page_options& options) {
    page_builder page;
    std::string encoded;
    for (std::size_t i = 0; i < run.sequences.size(); ++i) {
        const sequence_info& s = run.sequences[i];
        const std::size_t from = run.start[i];
        encoded.clear();
        // start holds one entry more than there are sequences, so start[i + 1] is valid for the
        // last one and the difference is its number of residues.
        encode_profile(encoded, run.scores.data() + from, run.hits.data() + from, run.start[i + 1] - from);
        page.add(page_sequence{s.name, s.identifier.value_or(""), s.original_length, s.length, s.hits, s.sum_milli,
                               s.repeat, s.repeat_distance, s.repeat_start},
                 encoded);
    }
    std::string text;
    page.write(run.responding, run.with_repeat, run.has_names_map, options,
               [&text](std::string_view piece) { text.append(piece); });
    return text;
}

}  // namespace ts1::report
