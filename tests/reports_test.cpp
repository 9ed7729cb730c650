/*
 * Checks the text layout of the run's reports byte by byte: scan table lines, sequence blocks, the
 * run summary and the residue profile. Each test builds hit or window results by hand, lets the
 * report functions append to a fields::buffer, and compares that text with literals, so no files
 * or scoring are involved. The last test compares the width constants and line counts with lines
 * actually written. Buffers used again are cleared first, because sizes and line numbers are taken
 * from the start of the buffer.
 */
#include "testingshift1/reports.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ts1;

// Takes only a literal of exactly six characters, since the array bound of 7 counts the
// terminating null, which is not copied. Shorter names must be padded with spaces or the call does
// not compile.
std::array<char, 6> name(const char (&s)[7]) {
    std::array<char, 6> a{};
    std::copy_n(s, 6, a.begin());
    return a;
}

// The scores are summed before they are moved into the result. The repeat keeps its default, so a
// test that wants one sets it afterwards.
hit_result hits_of(std::vector<int> in3, std::vector<float> din3) {
    hit_result h;
    for (float v : din3) h.hit_sum = h.hit_sum + v;
    h.hit_positions = std::move(in3);
    h.hit_scores = std::move(din3);
    return h;
}

TEST(Reports, ScanTableLines) {
    hit_result h1 = hits_of({20, 30}, {0.2f, 0.257f});
    h1.hit_sum = 0.457f;
    fields::buffer out;
    // The totals {1, 0} appear in reverse at the end of the line, as 0 and then 1. The summary
    // prints its pair in the order given.
    scan_line(out, 1, name(">SEQ01"), 42, h1, {1, 0});
    scan_line(out, 2, name("SEQ002"), 16, hit_result{}, {1, 0});
    EXPECT_EQ(out.str(),
              "       1 >SEQ01     42      2    0.457      0      1\n"
              "       2 SEQ002     16      0    0.000      0      1\n");
}

TEST(Reports, BlockWithARepeat) {
    hit_result h = hits_of({45, 46, 88, 130, 172}, {0.412f, 0.671f, 0.803f, 0.297f, 0.448f});
    // Distance 42 from position 46 leads to 88, and both positions are in the hit list.
    h.repeat = {true, 42, 46};
    fields::buffer out;
    report_block(out, 7, name(">AB012"), 312, h);
    const std::string dashes(120, '-');
    EXPECT_EQ(out.str(),
              "  # Sequence=    7 (   >AB012 )       Length=  312      Number of NN responds=    5      Total sum of "
              "NN responds=  2.6\n"
              "  Positions / NN Responds : \n"
              "    45    46    88   130   172\n"
              "   0.4   0.7   0.8   0.3   0.4\n"
              "\n"
              "  THE REPEAT WITH DISTANCE     42 AND INITIAL POSITION     46 HAS BEEN IDENTIFIED\n" +
                  dashes + "\n");
}

TEST(Reports, BlockWithoutHitsAndWithManyHits) {
    fields::buffer empty;
    // Five digits do not fit the four columns of the sequence number, hence the asterisks. Without
    // hits the two list lines are still written, but empty.
    report_block(empty, 10000, name("AB C  "), 0, hit_result{});
    EXPECT_EQ(empty.str(),
              "  # Sequence= **** (   AB C   )       Length=    0      Number of NN responds=    0      Total sum of "
              "NN responds=  0.0\n"
              "  Positions / NN Responds : \n\n\n" +
                  std::string(120, '-') + "\n");

    // A list line holds 20 entries of six columns, 120 in all: 20 hits just fill it, while 21 and
    // 300 are cut after position 19 + 19 = 38. The count and the sum in the first line still cover
    // all hits: 0.101 + 19 * 0.5 gives 9.6, and one more hit gives 10.1.
    for (int n : {20, 21, 300}) {
        std::vector<int> pos;
        std::vector<float> sc;
        for (int i = 0; i < n; ++i) {
            pos.push_back(19 + i);
            sc.push_back(i == 0 ? 0.101f : 0.5f);
        }
        hit_result h = hits_of(pos, sc);
        fields::buffer block;
        report_block(block, 3, name(">X    "), 400, h);
        const std::string out = block.str();
        const auto l1 = out.find('\n');
        const auto l2 = out.find('\n', l1 + 1);
        const auto l3 = out.find('\n', l2 + 1);
        const auto l4 = out.find('\n', l3 + 1);
        const std::string positions = out.substr(l2 + 1, l3 - l2 - 1);
        const std::string scores = out.substr(l3 + 1, l4 - l3 - 1);
        EXPECT_EQ(positions.size(), 120u) << n;
        EXPECT_EQ(scores.size(), 120u) << n;
        EXPECT_EQ(positions.substr(0, 12), "    19    20");
        EXPECT_EQ(positions.substr(114), "    38");
        EXPECT_EQ(scores.substr(0, 12), "   0.1   0.5");
        EXPECT_EQ(out.substr(0, l1).substr(79, 4), n == 300 ? " 300" : (n == 20 ? "  20" : "  21"));
        // A hit sum of 100.0 or more shows as asterisks.
        EXPECT_EQ(out.substr(115, 4), n == 300 ? "****" : (n == 20 ? " 9.6" : "10.1"));
    }
}

TEST(Reports, RunSummary) {
    fields::buffer out;
    report_summary(out, {4, 1});
    const std::string dashes(120, '-');
    EXPECT_EQ(out.str(), dashes + "\n" +
                             " Number of sequences with more than      1 non-zero NN replys equals to      4\n"
                             " Number of sequences with more than      1 repeats equals to                 1\n" +
                             dashes + "\n");
}

TEST(Reports, Profile) {
    // 41 residues: windows 1 and 2 shown at residues 19 and 20.
    std::string seq(41, 'G');
    // Indexes here are 0-based, so seq[18] is residue 19, where window 1 is shown. Letters are
    // printed as they stand, including the lower-case k and the X.
    seq[0] = 'M';
    seq[18] = 'L';
    seq[19] = 'k';
    seq[40] = 'X';
    window_scores ws;
    ws.best_score = {0.85f, 0.312f, 0.7f};  // a third entry left by a longer sequence
    ws.lower_shift = {-1, 0, -1};
    ws.upper_shift = {1, 0, 1};
    fields::buffer out;
    profile_block(out, name(">AB012"), 'R', seq, ws);
    // The header puts its own '>' before the name, which already starts with one. Residue 21 must
    // show 0.00, not the leftover 0.7, because 41 residues have only two windows.
    std::string expected = ">>AB012     R\nM0.00   0   0\n";
    for (int p = 2; p <= 18; ++p) expected += "G0.00   0   0\n";
    expected += "L0.85  -1   1\nk0.31   0   0\n";
    for (int p = 21; p <= 40; ++p) expected += "G0.00   0   0\n";
    expected += "X0.00   0   0\n";
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(out.size(), profile_block_size(seq.size()));

    out.clear();
    profile_block(out, name("      "), ' ', "", ws);
    EXPECT_EQ(out.str(), ">            \n");
    EXPECT_EQ(out.size(), profile_block_size(0));

    // Values too wide for their columns keep the lines' widths, so the size
    // a block will take is known before it is written; the widest shifts
    // their type holds fit their columns.
    ws.best_score = {123.5f, -0.5f};
    // -128 takes all four columns of a shift.
    ws.lower_shift = {-128, 127};
    ws.upper_shift = {127, -128};
    out.clear();
    // Forty residues make a single window, so 123.5 belongs to residue 19 and turns into the
    // asterisks looked for below.
    profile_block(out, name("XYZ999"), 'R', std::string(40, 'A'), ws);
    EXPECT_EQ(out.size(), profile_block_size(40));
    EXPECT_NE(out.str().find("A****"), std::string::npos) << out.str();
}

// The line widths that readers of the files take from this module are those
// of the lines written, with values that fit their fields and with values
// too wide for them.
TEST(Reports, LineWidthsAreThoseWritten) {
    std::vector<std::string> lines;
    // Splits the buffer into copies of its lines, which stay valid after the buffer is cleared.
    // The text must end with a line feed: without one, lf + 1 wraps to 0, nothing is removed and
    // the loop does not end.
    const auto widths = [&](const fields::buffer& out) {
        lines.clear();
        std::string_view rest = out.view();
        while (!rest.empty()) {
            const auto lf = rest.find('\n');
            lines.emplace_back(rest.substr(0, lf));
            rest.remove_prefix(lf + 1);
        }
    };
    // 1 fits its fields; 123456789 has nine digits, one more than even the eight-column sequence
    // number of the scan line.
    for (const long big : {1L, 123456789L}) {
        hit_result h = hits_of({45, 60, 75}, {0.9f, 0.9f, 0.9f});
        h.hit_sum = big;
        h.repeat = {true, static_cast<int>(big), static_cast<int>(big)};
        fields::buffer out;
        scan_line(out, big, name(">AB012"), static_cast<int>(big), h, {static_cast<int>(big), static_cast<int>(big)});
        widths(out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), static_cast<std::size_t>(scan_line_width));

        out.clear();
        report_block(out, big, name(">AB012"), static_cast<int>(big), h);
        widths(out);
        // Sequence line, list heading, positions, scores, blank line, repeat line and dashes. The
        // repeat line is there in both rounds because the flag is set whatever the value of big.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0].size(), static_cast<std::size_t>(sequence_line_width)) << lines[0];
        EXPECT_EQ(lines[2].size(), 3u * listed_width);
        EXPECT_EQ(lines[3].size(), 3u * listed_width);
        EXPECT_EQ(lines[5].size(), static_cast<std::size_t>(repeat_line_width)) << lines[5];
        EXPECT_EQ(lines[6], std::string(fields::dash_width, '-'));

        out.clear();
        report_summary(out, {static_cast<int>(big), static_cast<int>(big)});
        widths(out);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1].size(), static_cast<std::size_t>(summary_line_width)) << lines[1];
        EXPECT_EQ(lines[2].size(), static_cast<std::size_t>(summary_line_width)) << lines[2];
    }
    window_scores ws;
    ws.best_score = {0.9f, 0.85f};
    ws.lower_shift = {-1, 0};
    ws.upper_shift = {1, 0};
    fields::buffer out;
    profile_block(out, name(">AB012"), 'R', std::string(41, 'G'), ws);
    widths(out);
    // One header and 41 residue lines, with the header as wide as the others.
    ASSERT_EQ(lines.size(), 42u);
    for (const std::string& line : lines) EXPECT_EQ(line.size(), static_cast<std::size_t>(profile_line_width)) << line;
}

}  // namespace
