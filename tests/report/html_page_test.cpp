// The page's text and data encodings, and what the written page may and may
// not contain.
#include "testingshift1/report/html_page.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "report/page_assets.hpp"
#include "testingshift1/report/run_model.hpp"
#include "test_support.hpp"

namespace {

using namespace ts1::report;

// U+E000 + byte, in UTF-8: how the page receives a byte it shows as \xNN.
const std::string byte_09 = "\xee\x80\x89";
// Worked through: 0xFF becomes U+E0FF, whose three UTF-8 bytes are EE 83 BF. The low six bits of
// the byte land in the last one, the top two in the middle one.
const std::string byte_ff = "\xee\x83\xbf";
const std::string byte_c3 = "\xee\x83\x83";
const std::string byte_c0 = "\xee\x83\x80";
const std::string byte_af = "\xee\x82\xaf";
const std::string byte_e2 = "\xee\x83\xa2";
const std::string byte_80 = "\xee\x82\x80";
const std::string byte_ae = "\xee\x82\xae";
const std::string byte_a0 = "\xee\x82\xa0";
const std::string byte_81 = "\xee\x82\x81";

// A sequence that is not accepted is shown byte by byte, so no input byte is lost. Valid UTF-8 can
// be refused too: a control character, a direction override, and U+E041, which would otherwise
// look the same as the mark for byte 0x41.
TEST(DisplayText, KeepsValidTextAndShowsEverythingElseAsBytes) {
    struct text_case {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    // The overlong pair C0 AF would decode to a slash, and ED A0 80 to the surrogate U+D800.
    // Neither is valid UTF-8, so each byte gets its own mark.
    const text_case cases[] = {
        {"ASCII with blanks", ">AB  1", ">AB  1"},
        {"two-byte letter", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"lone byte", "A\xff", "A" + byte_ff},
        {"cut sequence", "\xc3(", byte_c3 + "("},
        {"cut at the end", "AB\xe2\x80", "AB" + byte_e2 + byte_80},
        {"overlong form", "\xc0\xaf", byte_c0 + byte_af},
        {"surrogate", "\xed\xa0\x80", "\xee\x83\xad" + byte_a0 + byte_80},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xee\x83\xb4\xee\x82\x90" + byte_80 + byte_80},
        {"tab", "a\tb", "a" + byte_09 + "b"},
        {"right-to-left override", "\xe2\x80\xae", byte_e2 + byte_80 + byte_ae},
        {"private-use character of the byte range", "\xee\x81\x81", "\xee\x83\xae" + byte_81 + byte_81},
    };
    for (const text_case& c : cases) EXPECT_EQ(display_text(c.bytes), c.shown) << c.what;
}

// A symbol may be followed by one character that counts its further repeats, U+00FF plus the
// count: 3 more is U+0102, 4 more is U+0103. Such characters start above every symbol used here,
// so the two kinds cannot be confused.
TEST(EncodeProfile, OneSymbolPerResidueAndRunsOfThreeOrMoreCompressed) {
    struct encode_case {
        const char* what;
        // Scores in hundredths, 0 to 90 in these cases, with one hit state per score in the next
        // vector. Both vectors must have the same length, as only one size is passed.
        std::vector<std::uint8_t> scores;
        std::vector<hit_state> hits;
        std::string text;
        // The count the encoder returns, in characters and not in bytes: "!" and U+0102 make 2
        // units but 3 bytes.
        std::size_t units;
    };
    // The state changes the symbol only at score 10, where the rounded score cannot tell a hit
    // from a miss: U+00A1 for a hit, U+00A2 for a possible hit, a comma for none. At 11 and 90 a
    // hit keeps the plain symbol.
    constexpr auto none = hit_state::none, hit = hit_state::hit, possible = hit_state::possible;
    const encode_case cases[] = {
        {"no residues", {}, {}, "", 0},
        {"score symbols", {0, 9, 10, 11, 90}, {none, none, none, hit, hit}, "!+,-~", 5},
        {"0.10 as a hit and as a possible hit", {10, 10, 10}, {hit, possible, none}, "\xc2\xa1\xc2\xa2,", 3},
        {"two repeats stay symbols", {0, 0, 0}, {none, none, none}, "!!!", 3},
        {"three repeats", {0, 0, 0, 0}, {none, none, none, none}, "!\xc4\x82", 2},  // U+0102: 3 more
        {"runs end at a change",
         {10, 10, 10, 10, 10, 33, 10, 10, 10, 10},
         std::vector<hit_state>(10, none),
         ",\xc4\x83"
         "D,\xc4\x82",
         5},
    };
    for (const encode_case& c : cases) {
        std::string out;
        EXPECT_EQ(encode_profile(out, c.scores.data(), c.hits.data(), c.scores.size()), c.units) << c.what;
        EXPECT_EQ(out, c.text) << c.what;
    }
}

// The largest count one character can hold is 0xD7FF - 0xFF = 55040, because U+D800 starts the
// surrogates. A longer run needs a second count character: 1 + 55040 + 4959 = 60000.
TEST(EncodeProfile, LongRunsSplitBelowTheSurrogates) {
    const std::vector<std::uint8_t> scores(60000, 0);
    const std::vector<hit_state> hits(60000, hit_state::none);
    std::string out;
    EXPECT_EQ(encode_profile(out, scores.data(), hits.data(), scores.size()), 3u);
    // "!", then U+D7FF for 55040 more, then U+145E for the last 4959.
    EXPECT_EQ(out, "!\xed\x9f\xbf\xe1\x91\x9e");
}

// Escaping the less-than sign alone breaks up both "</script" and "<!--", so the greater-than and
// ampersand signs pass unchanged. U+2028 and U+2029 are escaped too, while other text such as
// U+00E9 stays as UTF-8.
TEST(JsonString, SafeInsideAScriptElement) {
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("</script><!--&>"), "\"\\u003c/script>\\u003c!--&>\"");
    EXPECT_EQ(json_string("\x01\n"), "\"\\u0001\\u000a\"");
    EXPECT_EQ(json_string("x\xe2\x80\xa8y\xe2\x80\xa9"), "\"x\\u2028y\\u2029\"");
    EXPECT_EQ(json_string("\xc3\xa9"), "\"\xc3\xa9\"");
}

// An ampersand is escaped even where it already begins an entity, so the text must be escaped
// exactly once.
TEST(HtmlEscape, Specials) {
    EXPECT_EQ(html_escape("<a href=\"x\">&amp;</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");
}

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte in first place matches no case and gives 0.
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // A length of 0 must leave here, or the loop would never advance. The second test keeps
        // the reads below inside the string.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // The search resumes one character after the last match began, so overlapping matches count as
    // well.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(RenderPage, SelfContainedAndEscaped) {
    const run_data run = load_run(report_html_test::fixture_dir(), report_html_test::fixture_dir() / "names.tsv");
    page_options options;
    // Angle brackets and a byte that is not valid UTF-8, to show in the title check below that a
    // folder name goes through both the byte marks and the HTML escaping.
    options.folder = "runs/<7>\xff";
    options.names_map = "names.tsv";
    const std::string page = render_page(run, options);

    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(valid_utf8(page));
    // Nothing is loaded from elsewhere: no sources, no style imports, and no
    // address but the SVG namespace name.
    EXPECT_EQ(occurrences(page, "src="), 0u);
    EXPECT_EQ(occurrences(page, "url("), 0u);
    EXPECT_EQ(occurrences(page, "@import"), 0u);
    EXPECT_EQ(occurrences(page, "<link"), 1u);
    // The one link allowed is an icon with empty inline data, which keeps a browser from asking
    // for a default icon.
    EXPECT_NE(page.find("<link rel=\"icon\" href=\"data:,\">"), std::string::npos);
    EXPECT_EQ(occurrences(page, "http:"), occurrences(page, "http://www.w3.org/2000/svg"));
    EXPECT_EQ(occurrences(page, "https:"), 0u);
    // Every script element closes where it should: no "</script" in the data.
    EXPECT_EQ(occurrences(page, "</script"), occurrences(page, "<script"));
    // Inside a script element "<!--" can change how the parser looks for the closing tag, so it
    // must not appear anywhere in the page.
    EXPECT_EQ(occurrences(page, "<!--"), 0u);
    // The run's own text reaches the page escaped only.
    EXPECT_EQ(page.find("<b>bold"), std::string::npos);
    // The same name is looked for in its JSON form. Without this check, a page that dropped the
    // name altogether would pass the one above.
    EXPECT_NE(page.find("\\u003cb>bold"), std::string::npos);
    // Original lengths go in only where they differ: sequence 2's 20.
    EXPECT_NE(page.find("\"od\":[1,20]"), std::string::npos);
    EXPECT_NE(page.find("<title>testingShift1 run: runs/&lt;7&gt;" + byte_ff + "</title>"), std::string::npos);
    EXPECT_NE(page.find("<dd id=\"sum-n\">6</dd>"), std::string::npos);
    EXPECT_NE(page.find("<dd id=\"sum-nz\">4</dd>"), std::string::npos);
    EXPECT_NE(page.find("<dd id=\"sum-nrep\">1</dd>"), std::string::npos);
    EXPECT_NE(page.find("<dd id=\"sum-thresh\">0.101</dd>"), std::string::npos);
}

// The script gets the run's constants in place of its @name@ marks, all of
// them, and a mark of no known name is an error rather than text on the page.
TEST(FillConstants, EveryMarkFilledAndNoUnknownOne) {
    const std::string script = fill_constants(page_script());
    // This holds only while the script uses the at sign for nothing but marks.
    EXPECT_EQ(script.find('@'), std::string::npos);
    EXPECT_NE(script.find("const THRESHOLD = 0.101;"), std::string::npos);
    EXPECT_NE(script.find("const MAX_SCORE = 0.9;"), std::string::npos);
    // Scores in hundredths: 11 and up are hits for certain, while 10 may lie on either side of the
    // threshold 0.101.
    EXPECT_NE(script.find("k >= 11 ? 1 : 0;"), std::string::npos);
    EXPECT_NE(script.find("after the 20 hits listed in the report show 0.10,"), std::string::npos);
    // Two marks side by side are filled separately, 20 and then 10, which gives 2010. The second
    // at sign of one mark must not be taken as the start of the next.
    EXPECT_EQ(fill_constants("a @listed@@undecided@ b @above_text@"), "a 2010 b 0.11");
    EXPECT_EQ(fill_constants("no marks"), "no marks");
    // Three ways to fail: a closed mark with an unknown name, an at sign with no name, and a known
    // name that is never closed.
    EXPECT_THROW(fill_constants("x = @thres@;"), std::logic_error);
    EXPECT_THROW(fill_constants("a lone @ sign"), std::logic_error);
    EXPECT_THROW(fill_constants("x = @thresh"), std::logic_error);
}

}  // namespace
