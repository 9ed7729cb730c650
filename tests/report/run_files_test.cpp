// The readers of the single files: the layouts' own examples read back to
// their values, and malformed lines are refused with the file, the line and
// what is wrong.
#include "testingshift1/report/run_files.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "run_builder.hpp"
#include "test_support.hpp"

namespace {

using namespace ts1::report;
using report_html_test::fixture;
using report_html_test::replace_line;

// Has to stand above block_example and summary_example: namespace-scope strings of one source file
// are initialised from top to bottom, and both are built from it.
const std::string dash(120, '-');

// The message of the ts1::error that `read` throws, or "" when none.
std::string error_of(const std::function<void()>& read) {
    // Any exception other than ts1::error passes through and fails the test by itself. A reader
    // that accepts a bad text yields "", which equals none of the expected messages, so a missing
    // refusal shows as a mismatch.
    try {
        read();
    } catch (const ts1::error& e) {
        return e.what();
    }
    return "";
}

// The label given to of_text is what the expected messages begin with. Under run_file_lines a
// carriage return or a missing last line feed is refused.
std::vector<scan_line> scan_of(const std::string& text) {
    line_reader in = line_reader::of_text(text, "Tempor.dat", run_file_lines);
    return read_scan_table(in);
}
report report_of(const std::string& text) {
    line_reader in = line_reader::of_text(text, "TestingResult.dat", run_file_lines);
    return read_report(in);
}
profile profile_of(const std::string& text) {
    line_reader in = line_reader::of_text(text, "STDOUT", run_file_lines);
    return read_profile(in);
}
// Uses a looser line rule than the run files: under names_map_lines a line may end in a carriage
// return and a line feed, and the last line may lack its line feed.
std::vector<name_entry> names_of(const std::string& text) {
    line_reader in = line_reader::of_text(text, "names.tsv", names_map_lines);
    return read_names_map(in);
}

// ---- Scan table -----------------------------------------------------------

// The two example lines of the scan table.
const std::string scan_example =
    "       1 >SEQ01     42      2    0.457      0      1\n"
    "       2 SEQ002     16      0    0.000      0      1\n";

// Fixed-point values come back as whole numbers, 0.457 as 457 thousandths, so no tolerance is
// needed. The last two columns are running totals: SEQ002 has no hits, yet its nz stays at the 1
// that >SEQ01 brought.
TEST(ScanTable, ReadsTheExampleLines) {
    const auto lines = scan_of(scan_example);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, ">SEQ01");
    EXPECT_EQ(lines[0].length, 42);
    EXPECT_EQ(lines[0].hits, 2);
    EXPECT_EQ(lines[0].sum_milli, 457);
    EXPECT_EQ(lines[0].nrep, 0);
    EXPECT_EQ(lines[0].nz, 1);
    EXPECT_EQ(lines[1].name, "SEQ002");
    EXPECT_EQ(lines[1].hits, 0);
    EXPECT_EQ(lines[1].nz, 1);
}

// A reader that split on blanks or trimmed the field would fail here. Length 39 leaves 39 - 39 = 0
// windows, so 0 hits go with it.
TEST(ScanTable, NameFieldKeepsBlanksAndAnyBytes) {
    const auto lines = scan_of("       1 A \xff\t<&     39      0    0.000      0      0\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].name, "A \xff\t<&");
}

TEST(ScanTable, EmptyFileIsARunWithoutSequences) { EXPECT_TRUE(scan_of("").empty()); }

struct bad_case {
    const char* what;
    std::string text;
    const char* message;
};

// Limits follow from neighbouring fields: length 42 leaves 42 - 39 = 3 windows, so 4 hits are
// outside 0..3. The running totals are checked against the line before, or against 0 on the first
// line: 2 hits must raise the responding total to 1, but cannot raise the repeat total, since a
// repeat takes three hits. substr(0, 53) keeps the first example line, 52 characters and its line
// feed.
TEST(ScanTable, RefusesMalformedLines) {
    const bad_case cases[] = {
        {"carriage return", "       1 >SEQ01     42      2    0.457      0      1\r\n",
         "Tempor.dat: line 1: a scan table line has 52 characters, this line has 53 (it ends with a carriage return)"},
        {"no line feed", scan_example.substr(0, scan_example.size() - 1),
         "Tempor.dat: line 2: the last line has no line feed"},
        {"numbering", "       2 >SEQ01     42      2    0.457      0      1\n",
         "Tempor.dat: line 1: columns 2-8 (sequence number): expected 1, found \"      2\""},
        {"leading zero", "       1 >SEQ01     42      2    0.457      0     01\n",
         "Tempor.dat: line 1: columns 46-52 (responding sequences): \"     01\" is not an integer field"},
        {"blank in column 9", "       1x>SEQ01     42      2    0.457      0      1\n",
         "Tempor.dat: line 1: column 9: expected \" \", found \"x\""},
        {"sum without its 0", "       1 >SEQ01     42      2     .457      0      1\n",
         "Tempor.dat: line 1: columns 30-38 (hit sum): \"     .457\" is not a fixed-point field with 3 decimals"},
        {"more hits than windows", "       1 >SEQ01     42      4    0.457      0      1\n",
         "Tempor.dat: line 1: columns 23-29 (hits): 4 is outside 0..3"},
        {"responding total", "       1 >SEQ01     42      2    0.457      0      0\n",
         "Tempor.dat: line 1: columns 46-52 (responding sequences): expected 1 after 0 on the line before and 2 hits "
         "here, found 0"},
        {"repeat with two hits", "       1 >SEQ01     42      2    0.457      1      1\n",
         "Tempor.dat: line 1: columns 39-45 (sequences with a repeat): 1 cannot follow 0 on the line before for a "
         "sequence of 2 hits"},
        {"sum without hits", scan_example.substr(0, 53) + "       2 SEQ002     16      0    0.100      0      1\n",
         "Tempor.dat: line 2: columns 30-38 (hit sum): not 0.000 for a sequence without hits"},
        {"too long", "       1 >SEQ01   4995      0    0.000      0      0\n",
         "Tempor.dat: line 1: columns 16-22 (length): 4995 is outside 0..4994"},
    };
    // error_of returns a std::string, so the message is compared by content and not by pointer.
    for (const bad_case& c : cases) EXPECT_EQ(error_of([&] { scan_of(c.text); }), c.message) << c.what;
}

// ---- Result report ---------------------------------------------------------

// The seven-line example block of the report (record 7, >AB012, five hits and
// a repeat) and the example run summary (four responding, one repeat).
const std::string block_example =
    "  # Sequence=    7 (   >AB012 )       Length=  312      Number of NN responds=    5      Total sum of NN "
    "responds=  2.6\n"
    "  Positions / NN Responds : \n"
    "    45    46    88   130   172\n"
    "   0.4   0.7   0.8   0.3   0.4\n"
    "\n"
    "  THE REPEAT WITH DISTANCE     42 AND INITIAL POSITION     46 HAS BEEN IDENTIFIED\n" +
    dash + "\n";
// The first rule belongs to the summary itself, so after a block two rules stand in a row: the
// block's last line and this one.
const std::string summary_example = dash + "\n" +
                                    " Number of sequences with more than      1 non-zero NN replys equals to      4\n"
                                    " Number of sequences with more than      1 repeats equals to                 1\n" +
                                    dash + "\n";
// A block without hits: five lines.
const std::string no_hits_block =
    "  # Sequence=    2 (   SEQ002 )       Length=   16      Number of NN responds=    0      Total sum of NN "
    "responds=  0.0\n"
    "  Positions / NN Responds : \n\n\n" +
    dash + "\n";

TEST(Report, ReadsTheExampleBlockAndSummary) {
    const report r = report_of(block_example + no_hits_block + summary_example);
    ASSERT_EQ(r.blocks.size(), 2u);
    const report_block& b = r.blocks[0];
    EXPECT_EQ(b.line, 1u);
    EXPECT_EQ(b.number, 7);
    EXPECT_EQ(b.name, ">AB012");
    EXPECT_EQ(b.length, 312);
    EXPECT_EQ(b.hits, 5);
    EXPECT_EQ(b.sum_tenths, 26);
    EXPECT_EQ(b.positions, (std::vector<int>{45, 46, 88, 130, 172}));
    EXPECT_EQ(b.scores_tenths, (std::vector<int>{4, 7, 8, 3, 4}));
    // The gaps are 1, 42, 42 and 42. The first is too small to begin a repeat, so the triple 46,
    // 88, 130 gives distance 42 and start 46.
    EXPECT_TRUE(b.repeat);
    EXPECT_EQ(b.idist, 42);
    EXPECT_EQ(b.ipos0, 46);
    const report_block& none = r.blocks[1];
    EXPECT_EQ(none.line, 8u);
    EXPECT_EQ(none.hits, 0);
    EXPECT_TRUE(none.positions.empty());
    EXPECT_FALSE(none.repeat);
    EXPECT_EQ(r.summary.line, 14u);  // the responding line
    EXPECT_EQ(r.summary.nz, 4);
    EXPECT_EQ(r.summary.nrep, 1);
}

TEST(Report, RunWithoutSequencesIsTheSummaryAlone) {
    const report r = report_of(dash + "\n" +
                               " Number of sequences with more than      1 non-zero NN replys equals to      0\n"
                               " Number of sequences with more than      1 repeats equals to                 0\n" +
                               dash + "\n");
    EXPECT_TRUE(r.blocks.empty());
    EXPECT_EQ(r.summary.nz, 0);
    EXPECT_EQ(r.summary.nrep, 0);
}

TEST(Report, AsterisksForLargeNumbersAndSums) {
    // Sequence 10000 and a sum of 100.0 or more do not fit their 4 columns.
    std::string positions, scores;
    // Twenty positions for 120 hits, because the report lists no more than the first 20. Gaps of 1
    // hold no repeat, so the block needs no repeat line.
    for (int p = 19; p < 39; ++p) positions += report_html_test::int_field(p, 6);
    for (int p = 19; p < 39; ++p) scores += "   0.9";
    // Asterisks for the sum are possible here, since 120 hits of up to 0.9 can reach 108.0, which
    // takes 5 columns. With 5 hits they are refused in the next test.
    const std::string text =
        "  # Sequence= **** (   >10000 )       Length=  200      Number of NN responds=  120      Total sum of NN "
        "responds= ****\n"
        "  Positions / NN Responds : \n" +
        positions + "\n" + scores + "\n" + dash + "\n" + summary_example;
    const report r = report_of(text);
    ASSERT_EQ(r.blocks.size(), 1u);
    // A number hidden by asterisks comes back as an empty optional, which a caller can tell from a
    // real 0.
    EXPECT_FALSE(r.blocks[0].number.has_value());
    EXPECT_FALSE(r.blocks[0].sum_tenths.has_value());
    EXPECT_EQ(r.blocks[0].positions.size(), 20u);
}

TEST(Report, RefusesMalformedBlocks) {
    const std::string good = block_example + summary_example;
    // The gaps 1 and 42 hold no repeat, as the first does not exceed 14. One case blanks the
    // closing rule, the fifth line, and appends a repeat line that these hits do not bear out.
    const std::string no_repeat_block =
        "  # Sequence=    7 (   >AB012 )       Length=  312      Number of NN responds=    3      Total sum of NN "
        "responds=  1.5\n"
        "  Positions / NN Responds : \n"
        "    45    46    88\n"
        "   0.4   0.7   0.4\n" +
        dash + "\n";
    const bad_case cases[] = {
        {"no summary", block_example,
         "TestingResult.dat: line 7: the file ends where a sequence block or the run "
         "summary should follow"},
        {"misspelt literal", replace_line(good, 1, report_html_test::lines_of(good)[0].replace(37, 9, " Lenght= ")),
         "TestingResult.dat: line 1: columns 38-46: expected \" Length= \", found \" Lenght= \""},
        {"descending positions", replace_line(good, 3, "    45    46    88   172   130"),
         "TestingResult.dat: line 3: columns 25-30 (hit position, ascending): 130 is outside 173..291"},
        {"position past the windows", replace_line(good, 3, "    45    46    88   130   292"),
         "TestingResult.dat: line 3: columns 25-30 (hit position, ascending): 292 is outside 131..291"},
        {"one position short", replace_line(good, 3, "    45    46    88   130"),
         "TestingResult.dat: line 3: the positions line of 5 listed hits has 30 characters, this line has 24"},
        {"score below 0.1", replace_line(good, 4, "   0.4   0.7   0.8   0.0   0.4"),
         "TestingResult.dat: line 4: columns 19-24 (hit score): 0.0 is outside 0.1..0.9"},
        {"wrong repeat",
         replace_line(good, 6,
                      "  THE REPEAT WITH DISTANCE     42 AND INITIAL POSITION     45 HAS BEEN "
                      "IDENTIFIED"),
         "TestingResult.dat: line 6: the listed hits give the repeat with distance 42 and initial position 46"},
        {"repeat line missing", report_html_test::erase_lines(good, 5, 2),
         "TestingResult.dat: line 5: the listed hits hold a repeat with distance 42 and initial position 46, but the "
         "block has no repeat line"},
        {"repeat without one in the hits",
         replace_line(no_repeat_block, 5, "") +
             "  THE REPEAT WITH DISTANCE     42 AND INITIAL POSITION     46 HAS "
             "BEEN IDENTIFIED\n" +
             dash + "\n" + summary_example,
         "TestingResult.dat: line 6: the listed hits hold no repeat"},
        {"sum asterisks for few hits",
         replace_line(good, 1, report_html_test::lines_of(good)[0].replace(115, 4, "****")),
         "TestingResult.dat: line 1: columns 116-119 (hit sum): asterisks for a sum of only 5 hits"},
        {"text after the summary", good + "\n", "TestingResult.dat: line 12: text after the run summary"},
        {"summary constant",
         replace_line(good, 10,
                      " Number of sequences with more than      2 repeats equals to  "
                      "               1"),
         "TestingResult.dat: line 10: columns 37-42 (the constant 1): 2 is outside 1..1"},
        {"header", replace_line(good, 2, " Positions / NN Responds :"),
         "TestingResult.dat: line 2: expected the positions header \"  Positions / NN Responds : \", found \" "
         "Positions / NN Responds :\""},
    };
    for (const bad_case& c : cases) EXPECT_EQ(error_of([&] { report_of(c.text); }), c.message) << c.what;
}

// ---- Residue profile --------------------------------------------------------

// A 42-residue sequence holding the example profile lines: residues 19, 20 and
// 21 are its three windows, every other residue shows zeros.
std::string example_profile() {
    std::string text = ">>AB012     R\nM0.00   0   0\n";
    for (int p = 2; p <= 18; ++p) text += "A0.00   0   0\n";
    text += "L0.85  -1   1\nk0.31   0   0\nG0.41   0   1\n";
    for (int p = 22; p <= 42; ++p) text += "A0.00   0   0\n";
    return text;
}

TEST(Profile, ReadsTheExampleLines) {
    const profile p = profile_of(example_profile() + ">SEQ002      \n\t0.00   0   0\n");
    ASSERT_EQ(p.names.size(), 2u);
    EXPECT_EQ(p.names[0], ">AB012");
    EXPECT_EQ(p.names[1], "SEQ002");
    EXPECT_EQ(p.marked, (std::vector<bool>{true, false}));
    EXPECT_EQ(p.header_lines, (std::vector<std::size_t>{1, 44}));
    EXPECT_EQ(p.start, (std::vector<std::size_t>{0, 42, 43}));
    EXPECT_EQ(p.scores[0], 0);
    EXPECT_EQ(p.scores[18], 85);
    EXPECT_EQ(p.scores[19], 31);
    EXPECT_EQ(p.scores[20], 41);
    EXPECT_EQ(p.scores[21], 0);
}

// Sequences of length 0 take no room in the scores, so all starts are equal. The middle name is
// six blanks, kept as they are and not trimmed to an empty string.
TEST(Profile, SequenceWithoutResiduesIsItsHeaderAlone) {
    const profile p = profile_of(">SEQ002      \n>" + std::string(12, ' ') + "\n>SEQ003      \n");
    EXPECT_EQ(p.names.size(), 3u);
    EXPECT_EQ(p.names[1], "      ");
    EXPECT_EQ(p.start, (std::vector<std::size_t>{0, 0, 0, 0}));
}

TEST(Profile, RefusesMalformedLines) {
    const std::string good = example_profile();
    // Whether a residue lies outside the windows depends on the sequence's full length, known only
    // after its last residue: with 42 residues, residue 22 is outside because the last window is
    // 21. There the shifts must be 0 as well as the score, as the case with 0.00 and -1 shows.
    const bad_case cases[] = {
        {"no header first", "M0.00   0   0\n",
         "STDOUT: line 1: expected a profile header (\">\", the name field, the repeat mark) first"},
        {"score outside the windows", replace_line(good, 2, "M0.10   0   0"),
         "STDOUT: line 2: residue 1 of a sequence of 42 residues lies outside its windows but does not show 0.00   0   "
         "0"},
        {"shift outside the windows", replace_line(good, 23, "A0.00  -1   0"),
         "STDOUT: line 23: residue 22 of a sequence of 42 residues lies outside its windows but does not show 0.00   0 "
         "  "
         "0"},
        {"upper shift", replace_line(good, 20, "L0.85  -1   2"),
         "STDOUT: line 20: columns 10-13 (upper shift): 2 is outside 0..1"},
        {"lower shift", replace_line(good, 20, "L0.85   1   1"),
         "STDOUT: line 20: columns 6-9 (lower shift): 1 is outside -1..0"},
        {"score above 0.90", replace_line(good, 20, "L0.95  -1   1"),
         "STDOUT: line 20: columns 2-5 (score): 0.95 is outside 0.00..0.90"},
        {"blank residue", replace_line(good, 20, " 0.85  -1   1"),
         "STDOUT: line 20: column 1 (residue): a blank is no residue"},
        {"repeat mark", replace_line(good, 1, ">>AB012     X"),
         "STDOUT: line 1: column 13 (repeat mark): expected \"R\" or a blank, found \"X\""},
        {"header padding", replace_line(good, 1, ">>AB012   x R"),
         "STDOUT: line 1: columns 8-12: expected \"     \", found \"   x \""},
        {"short line", replace_line(good, 20, "L0.85  -1  1"),
         "STDOUT: line 20: a profile line has 13 characters, this line has 12"},
    };
    for (const bad_case& c : cases) EXPECT_EQ(error_of([&] { profile_of(c.text); }), c.message) << c.what;
}

// ---- Names map ---------------------------------------------------------------

TEST(NamesMap, TakesTheNameFieldByPositionAndTheLengthAfterTheLastTab) {
    // The name field is the first 6 bytes whatever they hold; cutting at the first tab would turn
    // the first name into ">AB ". Taking the length after the last tab lets the identifier hold
    // tabs too.
    const auto e = names_of(
        "name_field\tidentifier\tlength\n"
        ">AB \t1\tsp|P1|AB1 with\ttab\t312\n"
        ">SEQ01\t\t0\r\n"
        ">SEQ02\tlast line\t7");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, ">AB \t1");
    EXPECT_EQ(e[0].identifier, "sp|P1|AB1 with\ttab");
    EXPECT_EQ(e[0].length, 312);
    EXPECT_EQ(e[0].line, 2u);
    EXPECT_EQ(e[1].identifier, "");
    EXPECT_EQ(e[1].length, 0);
    EXPECT_EQ(e[2].identifier, "last line");
    EXPECT_EQ(e[2].length, 7);
}

// In the short name field case the seventh character, where the tab belongs, is the 5. Tabs in
// quoted text are expected as \x09, so that they can be seen in the message.
TEST(NamesMap, RefusesMalformedLines) {
    const std::string header = "name_field\tidentifier\tlength\n";
    const bad_case cases[] = {
        {"empty", "", "names.tsv: the file is empty; expected the header \"name_field<TAB>identifier<TAB>length\""},
        {"header", "name\tid\tlength\n",
         "names.tsv: line 1: expected the header \"name_field<TAB>identifier<TAB>length\", found "
         "\"name\\x09id\\x09length\""},
        {"short name field", header + ">AB\tx\t5\n",
         "names.tsv: line 2: expected the 6-character name field and a tab, found \">AB\\x09x\\x095\""},
        {"no length", header + ">SEQ01\tabc\n",
         "names.tsv: line 2: expected the identifier and the length after the name field, found one field only"},
        {"length", header + ">SEQ01\tabc\t12a\n", "names.tsv: line 2: the length \"12a\" is not a whole number"},
        {"negative length", header + ">SEQ01\tabc\t-1\n", "names.tsv: line 2: the length \"-1\" is not a whole number"},
    };
    for (const bad_case& c : cases) EXPECT_EQ(error_of([&] { names_of(c.text); }), c.message) << c.what;
}

// ---- Repeat test ----------------------------------------------------------------

TEST(FindRepeat, FirstTripleWithWideAndAlikeGaps) {
    struct repeat_case {
        std::vector<int> positions;
        bool found;
        int idist, ipos0;
    };
    // In the first case the gaps are 1, 19, 18 and 22: 1 is too small, then 19 exceeds 14 and
    // differs from 18 by 1, so the repeat has distance 19 and starts at 21. In the second they are
    // 1, 19, 1 and 19: after 19 the next gap differs by 18, more than the 13 allowed.
    const repeat_case cases[] = {
        {{20, 21, 40, 58, 80}, true, 19, 21},  // the worked example
        {{20, 21, 40, 41, 60}, false, 0, 0},
        {{30, 45, 60}, true, 15, 30},
        {{30, 44, 58}, false, 0, 0},   // a gap of 14 does not exceed 14
        {{30, 45, 73}, true, 15, 30},  // gaps differ by 13
        {{30, 45, 74}, false, 0, 0},   // by 14
        {{30, 45}, false, 0, 0},
        {{45, 46, 88, 130, 172}, true, 42, 46},  // the example block
    };
    for (const repeat_case& c : cases) {
        // run_builder::add applies the same rule in code of its own, so a change to the limits has
        // to be made in both places.
        const repeat_found r = find_repeat(c.positions);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.distance, c.idist);
        EXPECT_EQ(r.start, c.ipos0);
    }
}

}  // namespace
