// Checks of the reference model against the worked examples of the system's
// description, so that the differential test compares against something
// known to be right.  Expected texts are the documented examples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "reference_model.hpp"

namespace {

using namespace refmodel;

// One row shape serves three formatters, chosen by kind: decimals matters only for 'f', text only
// for 't', and value only for 'i' and 'f'.
struct FieldCase {
    char kind;  // 'i' integer, 'f' fixed-point, 't' text
    int width;
    int decimals;
    // A double holds the table's integers exactly, so one field can feed both the integer and the
    // fixed-point cases.
    double value;
    const char* text;
    const char* expected;
};

TEST(ReferenceFields, DocumentedExamples) {
    // The rows sit on the edges of the formatters. 0.125 and 0.375 are exact in binary, so they
    // are true ties and go to the even digit: 0.12 and 0.38. -0.5 prints as "-0.50", five
    // characters for four columns, so the leading zero is dropped. 99.96 rounds to "100.0", which
    // has no zero to drop and turns into asterisks.
    const FieldCase cases[] = {
        {'i', 7, 0, 5, "", "      5"},        {'i', 7, 0, -5, "", "     -5"},       {'i', 7, 0, 0, "", "      0"},
        {'i', 4, 0, 12345, "", "****"},       {'i', 4, 0, 10000, "", "****"},       {'i', 7, 0, 1234567, "", "1234567"},
        {'i', 7, 0, 12345678, "", "*******"}, {'f', 6, 1, 0.5, "", "   0.5"},       {'f', 6, 1, 0.101, "", "   0.1"},
        {'f', 9, 3, 0.0, "", "    0.000"},    {'f', 9, 3, 4459.5, "", " 4459.500"}, {'f', 4, 2, 0.4567, "", "0.46"},
        {'f', 4, 2, 0.125, "", "0.12"},       {'f', 4, 2, 0.375, "", "0.38"},       {'f', 4, 2, -0.5, "", "-.50"},
        {'f', 4, 1, 0.0, "", " 0.0"},         {'f', 4, 1, 9.96, "", "10.0"},        {'f', 4, 1, 99.96, "", "****"},
        {'t', 8, 0, 0, "ABCDEF", "  ABCDEF"}, {'t', 6, 0, 0, "R", "     R"},        {'t', 6, 0, 0, "ABCDEF", "ABCDEF"},
        {'t', 4, 0, 0, "ABCDEF", "ABCD"},     {'t', 6, 0, 0, "      ", "      "},
    };
    for (const FieldCase& c : cases) {
        std::string got;
        if (c.kind == 'i') got = int_field(static_cast<long long>(c.value), c.width);
        // The value is narrowed to float before formatting because the model formats floats; the
        // digits expected are those of the float, not of the double in the table.
        if (c.kind == 'f') got = fix_field(static_cast<float>(c.value), c.width, c.decimals);
        if (c.kind == 't') got = text_field(c.text, c.width);
        EXPECT_EQ(got, c.expected) << c.kind << " width " << c.width << " value " << c.value << c.text;
    }
}

// The caller owns the returned stream and must close it; closing also removes the temporary file.
std::FILE* file_with(const std::string& bytes) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Going from writing to reading on one stream needs a reposition in between, and read_record
    // must start at the first byte.
    std::rewind(f);
    return f;
}

// Collects records until read_record reports that the file was already at its end. One string can
// be reused because read_record clears it on entry.
std::vector<std::string> all_records(const std::string& bytes) {
    std::FILE* f = file_with(bytes);
    std::vector<std::string> recs;
    std::string rec;
    while (read_record(f, &rec)) recs.push_back(rec);
    std::fclose(f);
    return recs;
}

TEST(ReferenceSequenceInput, DocumentedRecordTable) {
    const std::string file =
        ">SEQ01 ACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWYAC\n"
        "SEQ002AAAACCCCDDDDEEEE XYZ\n"
        ">SEQ001ACDE\n"
        "XY>ABCDEFGHIJ\n"
        "AB\n";
    struct Row {
        const char* dd2;
        int in2;
        const char* seq;
    };
    // The residues start after in2 + 6 dropped columns. In the third record ">" is in column 1, so
    // 7 columns go and the "1" after the name field is lost with them. In the fourth, ">" in
    // column 3 drops 9 columns, "XY>ABCDEF", which leaves "GHIJ".
    const Row rows[] = {
        {">SEQ01", 1, "ACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWYAC"},
        {"SEQ002", 0, "AAAACCCCDDDDEEEE"},
        {">SEQ00", 1, "ACDE"},
        {"XY>ABC", 3, "GHIJ"},
        {"AB    ", 0, ""},
    };
    // Window counts are length minus 39: 42 residues give 3 windows, 16 give -23. A negative count
    // is a normal result and means that the loops over windows do not run.
    const int in1_expected[] = {3, -23, -35, -35, -39};
    const std::vector<std::string> recs = all_records(file);
    // An assertion that stops the test, because the loop below indexes five records.
    ASSERT_EQ(recs.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const std::string dd2 = name_field(recs[i]);
        EXPECT_EQ(dd2, rows[i].dd2);
        EXPECT_EQ(gt_column(dd2), rows[i].in2);
        const std::string seq = residues(recs[i], gt_column(dd2));
        EXPECT_EQ(seq, rows[i].seq);
        EXPECT_EQ(static_cast<int>(seq.size()) - nwin, in1_expected[i]);
    }
}

TEST(ReferenceSequenceInput, LineEnds) {
    // CRLF gives the same records as LF; a lone CR is a character; a final
    // line feed adds no record; a last line without one is a record.
    EXPECT_EQ(all_records("AB\r\nCD\r\n"), (std::vector<std::string>{"AB", "CD"}));
    EXPECT_EQ(all_records("A\rB\nCD"), (std::vector<std::string>{"A\rB", "CD"}));
    EXPECT_EQ(all_records("CD\r"), (std::vector<std::string>{"CD\r"}));
    // Only the one CR next to the LF belongs to the line end, so the first CR stays in the record.
    EXPECT_EQ(all_records("A\r\r\n"), (std::vector<std::string>{"A\r"}));
    EXPECT_EQ(all_records("\n"), (std::vector<std::string>{""}));
    EXPECT_EQ(all_records("\n\nx\n"), (std::vector<std::string>{"", "", "x"}));
    EXPECT_TRUE(all_records("").empty());
}

TEST(ReferenceSequenceInput, ResidueAreaLimits) {
    // No ">" and no blank up to column 5000: 4994 residues.  With ">" in
    // column 6 the area starts at column 13 and holds at most 4988.
    const std::string plain = "NAME00" + std::string(6000, 'A');
    // 5000 columns are read and 6 are dropped, which leaves 4994; the blanks appended after the
    // drop end the residue loop.
    EXPECT_EQ(residues(plain, gt_column(name_field(plain))).size(), 4994u);
    const std::string gt6 = "NAME0>" + std::string(6000, 'A');
    EXPECT_EQ(residues(gt6, gt_column(name_field(gt6))).size(), 4988u);
    // Seven columns are dropped, up to and including the first blank; column 8 is blank too, so
    // the sequence ends before it starts.
    EXPECT_EQ(residues(">ABCDE  ACDE", 1), "");
    // Here ">" is in column 7, outside the name field, so it shifts nothing and counts as a
    // residue.
    EXPECT_EQ(residues("ABCDEF>ACDE", 0), ">ACDE");
    // Only a blank ends the residues; a tab is kept as a character.
    EXPECT_EQ(residues("ABCDEFA\tC D", 0), "A\tC");
    EXPECT_EQ(gt_column(">>ABCD"), 1);
}

TEST(ReferenceEncoder, CarryOverAndCase) {
    int vec[21];
    int code = 0;
    codir1('X', vec, code);  // before any recognised character: no input set
    EXPECT_EQ(code, 0);
    for (int a = 1; a <= 20; ++a) EXPECT_EQ(vec[a], 0);
    const char calls[] = {'A', 'X', 'C', 'Z'};
    // X and Z are not in the residue table, so each repeats the code left by the call before: A
    // gives 1, X keeps 1, C gives 2, Z keeps 2.
    const int codes[] = {1, 1, 2, 2};
    for (int c = 0; c < 4; ++c) {
        codir1(calls[c], vec, code);
        EXPECT_EQ(code, codes[c]);
        for (int a = 1; a <= 20; ++a) EXPECT_EQ(vec[a], a == codes[c] ? 1 : 0);
    }
    // Lower case encodes like upper case; Y is the twentieth letter of the table.
    codir1('y', vec, code);
    EXPECT_EQ(code, 20);
    // Sets a known code, 19, that the unrecognised characters below must leave alone.
    codir1('W', vec, code);
    for (char ch : std::string("XBZUJO -*5\t\xe9")) {
        codir1(ch, vec, code);
        EXPECT_EQ(code, 19) << static_cast<int>(ch);
        EXPECT_EQ(vec[19], 1);
    }
}

TEST(ReferenceNetwork, Sigmoid) {
    // With z = 0 the quotient is 1/2, and 0.8 * 0.5 + 0.1 = 0.5.
    EXPECT_EQ(sigmoid(0.0f), 0.5f);
    // The scaled quotient is about 1.6e-9, less than half a float step at 0.1, so the sum is
    // exactly 0.1f, the lowest output.
    EXPECT_EQ(sigmoid(-20.0f), 0.1f);
    // exp(-17) is about 4e-8 and vanishes when added to 1.0f, so the quotient is exactly 1. The
    // rounded sum 0.8f + 0.1f then lies one float above 0.9f, which the next check pins down.
    EXPECT_EQ(sigmoid(17.0f), 0.8f + 0.1f);
    EXPECT_EQ(sigmoid(17.0f), std::nextafter(0.9f, 1.0f));
    EXPECT_TRUE(std::isnan(sigmoid(std::nanf(""))));
}

// Both matrices get their full size because the network indexes them by fixed column strides. With
// zero weights each unit's sum is 0 and its output 0.5, so a test needs to set only the weights it
// is about.
Network zero_network() {
    Network net;
    net.w.assign(nw1, 0.0f);
    net.w2.assign(nw2, 0.0f);
    return net;
}

// Uses the same column layout as Network::wq, row 0 being the bias, but returns a reference so
// that a test can set one weight.
float& w_at(Network& net, int q, int n) { return net.w[static_cast<size_t>((n - 1) * nrow + q)]; }
float& w2_at(Network& net, int n, int o) { return net.w2[static_cast<size_t>((o - 1) * nrow + n)]; }

TEST(ReferenceScan, ZeroWeightsScoreHalfUnderPatternOne) {
    Network net = zero_network();
    Scores sc;
    int code = 0;
    // 41 residues give 41 - 39 = 2 windows. Window 2 under pattern 2 reads up to position 41, the
    // last one in the string.
    const std::string seq = " " + std::string(41, 'A');
    scan_windows(seq, 2, code, net, sc);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(sc.snen[static_cast<size_t>(k)], 0.5f);
        // The four patterns tie at 0.5. A later pattern must score strictly higher to replace an
        // earlier one, so the zero shifts of pattern 1 stay.
        EXPECT_EQ(sc.lnen[static_cast<size_t>(k)], 0);
        EXPECT_EQ(sc.unen[static_cast<size_t>(k)], 0);
    }
}

TEST(ReferenceScan, UnrecognisedSlotTakesCodeOfPreviousCall) {
    // Window 1 of a 40-residue sequence: C at the centre (position 20), D at
    // position 21, X at position 22.  Slot 21 reads position 21 (D) under
    // patterns 1 and 3, and position 22 (X) under patterns 2 and 4, where X
    // takes the code of the call before, the centre C.
    std::string seq = " " + std::string(40, 'A');
    seq[20] = 'C';
    seq[21] = 'D';
    seq[22] = 'X';
    Network net = zero_network();
    // When slot 21 sees D, hidden unit 1 gets sum 10 and gives about 0.9, so the output sum is -10
    // + 12 * 0.9 = 0.8 and the score about 0.65. Otherwise the unit gives 0.5, the output sum is
    // -4 and the score about 0.11. The limits 0.6 and 0.2 below separate the two.
    w_at(net, 20 * 20 + 3, 1) = 10.0f;  // slot 21, code 3 (D)
    w2_at(net, 0, 1) = -10.0f;
    w2_at(net, 1, 1) = 12.0f;
    Scores sc;
    int code = 0;
    scan_windows(seq, 1, code, net, sc);
    EXPECT_EQ(sc.sne_at(1, 1), sc.sne_at(3, 1));
    EXPECT_EQ(sc.sne_at(2, 1), sc.sne_at(4, 1));
    EXPECT_GT(sc.sne_at(1, 1), 0.6f);
    EXPECT_LT(sc.sne_at(2, 1), 0.2f);
    EXPECT_EQ(sc.lnen[1], 0);
    EXPECT_EQ(sc.unen[1], 0);
    // Pattern 2's last slot reads position 40; the last call encodes it.
    EXPECT_EQ(code, 1);
}

TEST(ReferenceScan, PatternTwoWinsWhenTwoAndFourTie) {
    // A weight on slot 39 for the letter at position 40, which only patterns
    // 2 and 4 read there: they tie, and the earlier one is kept.
    std::string seq = " " + std::string(40, 'A');
    seq[40] = 'K';
    Network net = zero_network();
    // Input 38 * 20 + 9 = 769. Reading K there lifts hidden unit 1 from 0.5 to about 0.9, and the
    // score from about 0.75 to 0.85.
    w_at(net, 38 * 20 + 9, 1) = 10.0f;  // slot 39, code 9 (K)
    w2_at(net, 1, 1) = 3.0f;
    Scores sc;
    int code = 0;
    scan_windows(seq, 1, code, net, sc);
    EXPECT_EQ(sc.sne_at(2, 1), sc.sne_at(4, 1));
    EXPECT_GT(sc.sne_at(2, 1), sc.sne_at(1, 1));
    EXPECT_EQ(sc.lnen[1], 0);
    EXPECT_EQ(sc.unen[1], 1);
}

// Hits at the given positions (score 0.5), every other window at the
// network's lowest output 0.1.
Hits hits_at(const std::vector<int>& positions, int in1, int& nz, int& nrep) {
    Scores sc;
    for (int k = 1; k <= in1; ++k) sc.snen[static_cast<size_t>(k)] = 0.1f;
    // Inverts the position rule of find_hits, position = k + half - 1: position 20 belongs to
    // window 2. Positions must therefore lie between 19 and in1 + 18.
    for (int pos : positions) sc.snen[static_cast<size_t>(pos - half + 1)] = 0.5f;
    Hits h;
    find_hits(sc.snen, in1, h, nz, nrep);
    return h;
}

TEST(ReferenceHits, RepeatTable) {
    struct Case {
        std::vector<int> positions;
        int flag;
        int idist;
        int ipos0;
    };
    // A repeat needs two neighbouring gaps that differ by at most 13.5, the earlier one above 14.
    // Positions 20, 21, 40, 58, 80 have gaps 1, 19, 18, 22: the pair 1 and 19 fails, 19 and 18
    // passes, so the distance is 19 and the start 21. Gaps 14 and 14 fail on size; 15 and 28
    // differ by 13 and pass, 15 and 29 do not.
    const Case cases[] = {
        {{20, 21, 40, 58, 80}, 1, 19, 21},
        {{20, 21, 40, 41, 60}, 0, 0, 0},
        {{30, 45, 60}, 1, 15, 30},
        {{30, 44, 58}, 0, 0, 0},
        {{30, 45, 73}, 1, 15, 30},
        {{30, 45, 74}, 0, 0, 0},
        {{30, 50, 57}, 1, 20, 30},
        {{30, 50, 56}, 0, 0, 0},
        {{30, 60}, 0, 0, 0},
        {{30}, 0, 0, 0},
        {{25, 45, 65, 85, 105}, 1, 20, 25},
    };
    for (const Case& c : cases) {
        int nz = 0;
        int nrep = 0;
        const Hits h = hits_at(c.positions, 200, nz, nrep);
        EXPECT_EQ(h.nhit, static_cast<int>(c.positions.size()));
        EXPECT_EQ(nz, 1);
        EXPECT_EQ(h.flag, c.flag) << c.positions[0];
        // The search stops at the first repeat, so even five evenly spaced hits add only one to
        // nrep.
        EXPECT_EQ(nrep, c.flag);
        EXPECT_EQ(h.mark, c.flag == 1 ? 'R' : ' ');
        // find_hits does not reset idist and ipos0, so they describe this sequence only when flag
        // is 1.
        if (c.flag == 1) {
            EXPECT_EQ(h.idist, c.idist);
            EXPECT_EQ(h.ipos0, c.ipos0);
        }
    }
}

TEST(ReferenceHits, ThresholdIsIncluded) {
    Scores sc;
    sc.snen[1] = thresh;
    sc.snen[2] = 0.1f;
    // The largest float below the threshold must not count, while the threshold itself does.
    sc.snen[3] = std::nextafter(thresh, 0.0f);
    Hits h;
    int nz = 0;
    int nrep = 0;
    find_hits(sc.snen, 3, h, nz, nrep);
    EXPECT_EQ(h.nhit, 1);
    EXPECT_EQ(h.in3[1], 19);
    EXPECT_EQ(fix_field(h.din3[1], 6, 1), "   0.1");
    find_hits(sc.snen, 0, h, nz, nrep);  // no windows: no hit, totals unchanged
    EXPECT_EQ(h.nhit, 0);
    EXPECT_EQ(nz, 1);
}

TEST(ReferenceLines, ScanTableExample) {
    // The two last columns are nrep and then nz, the reverse of the order in which find_hits takes
    // them.
    EXPECT_EQ(scan_line(1, ">SEQ01", 42, 2, 0.457f, 0, 1), "       1 >SEQ01     42      2    0.457      0      1");
    EXPECT_EQ(scan_line(2, "SEQ002", 16, 0, 0.0f, 0, 1), "       2 SEQ002     16      0    0.000      0      1");
}

TEST(ReferenceLines, ReportBlockExample) {
    Scores sc;
    const int in1 = 312 - nwin;
    for (int k = 1; k <= in1; ++k) sc.snen[static_cast<size_t>(k)] = 0.1f;
    const int positions[] = {45, 46, 88, 130, 172};
    const float scores[] = {0.412f, 0.671f, 0.803f, 0.297f, 0.448f};
    // 18 is half - 1, so position 45 is stored at window 27. The gaps are 1, 42, 42, 42, hence the
    // repeat of 42 that starts at the second hit, 46.
    for (int j = 0; j < 5; ++j) sc.snen[static_cast<size_t>(positions[j] - 18)] = scores[j];
    Hits h;
    int nz = 0;
    int nrep = 0;
    find_hits(sc.snen, in1, h, nz, nrep);
    const std::vector<std::string> expected = {
        "  # Sequence=    7 (   >AB012 )       Length=  312      Number of NN responds=    5"
        "      Total sum of NN responds=  2.6",
        "  Positions / NN Responds : ",
        "    45    46    88   130   172",
        "   0.4   0.7   0.8   0.3   0.4",
        "",
        "  THE REPEAT WITH DISTANCE     42 AND INITIAL POSITION     46 HAS BEEN IDENTIFIED",
        std::string(120, '-'),
    };
    EXPECT_EQ(report_block(7, ">AB012", 312, h), expected);
    EXPECT_EQ(report_block(7, ">AB012", 312, h)[0].size(), 119u);
}

TEST(ReferenceLines, ReportBlockWithoutHitsAndRecordNumberOverflow) {
    Hits h;
    // Default Hits have no hits and flag 0, so the block has five lines, with the position and
    // score lines present but empty. Record number 10000 does not fit in four columns and prints
    // as asterisks.
    const std::vector<std::string> lines = report_block(10000, "      ", 0, h);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "  # Sequence= **** (          )       Length=    0      Number of NN responds=    0"
              "      Total sum of NN responds=  0.0");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "");
}

TEST(ReferenceLines, ReportListsAtMostTwentyHits) {
    Scores sc;
    for (int k = 1; k <= 25; ++k) sc.snen[static_cast<size_t>(k)] = 0.5f;
    Hits h;
    int nz = 0;
    int nrep = 0;
    find_hits(sc.snen, 25, h, nz, nrep);
    const std::vector<std::string> lines = report_block(1, "ABCDEF", 64, h);
    // Twenty entries of six columns make 120. The last one listed is window 20, at position 38.
    EXPECT_EQ(lines[2].size(), 120u);
    EXPECT_EQ(lines[2].substr(0, 12), "    19    20");
    EXPECT_EQ(lines[2].substr(114), "    38");
    EXPECT_EQ(lines[3].size(), 120u);
    // The header still covers the hits beyond the list: 25 of them, with sum 25 * 0.5 = 12.5.
    EXPECT_NE(lines[0].find("responds=   25"), std::string::npos);
    EXPECT_NE(lines[0].find("responds= 12.5"), std::string::npos);
}

TEST(ReferenceLines, RunSummaryExample) {
    const std::vector<std::string> expected = {
        std::string(120, '-'),
        " Number of sequences with more than      1 non-zero NN replys equals to      4",
        " Number of sequences with more than      1 repeats equals to                 1",
        std::string(120, '-'),
    };
    EXPECT_EQ(report_summary(4, 1), expected);
}

TEST(ReferenceLines, ProfileExample) {
    Scores sc;
    sc.snen[1] = 0.85f;
    sc.lnen[1] = -1;
    sc.unen[1] = 1;
    sc.snen[2] = 0.312f;
    sc.snen[3] = 0.413f;
    sc.unen[3] = 1;
    std::string seq = " " + std::string(60, 'A');
    seq[1] = 'M';
    seq[19] = 'L';
    seq[20] = 'k';
    seq[21] = 'G';
    // 60 residues give 21 windows, and residue p shows window p - 18, so window 1 appears at
    // residue 19 and window 21 at residue 39. Residues outside that range print zeros.
    const std::vector<std::string> lines = profile_block(">AB012", 'R', seq, 60, 60 - nwin, sc);
    ASSERT_EQ(lines.size(), 61u);
    // The first ">" is written by the profile, the second belongs to the name; the mark is
    // right-aligned in six columns.
    EXPECT_EQ(lines[0], ">>AB012     R");
    EXPECT_EQ(lines[1], "M0.00   0   0");
    EXPECT_EQ(lines[19], "L0.85  -1   1");
    EXPECT_EQ(lines[20], "k0.31   0   0");
    EXPECT_EQ(lines[21], "G0.41   0   1");
    EXPECT_EQ(lines[60], "A0.00   0   0");  // the last 21 residues show zeros
    // With no residues only the header remains, and a blank mark still fills its six columns.
    EXPECT_EQ(profile_block("ABCDEF", ' ', seq, 0, -39, sc), (std::vector<std::string>{">ABCDEF      "}));
}

TEST(ReferenceWeights, AcceptedNotations) {
    std::vector<float> v;
    std::string why;
    // Eleven values are asked for, so the trailing "junk,," is never looked at. 1e39 is beyond the
    // float range and becomes infinity.
    ASSERT_TRUE(parse_weights("\n 1.5e-3, 2D0\t.5\r\n5. ,+3 -inf nan INFINITY -1d-1 1e39 7E+1 junk,,", 11, v, why))
        << why;
    EXPECT_EQ(v[0], 1.5e-3f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], 0.5f);
    EXPECT_EQ(v[3], 5.0f);
    EXPECT_EQ(v[4], 3.0f);
    EXPECT_EQ(v[5], -INFINITY);
    EXPECT_TRUE(std::isnan(v[6]));
    EXPECT_EQ(v[7], INFINITY);
    EXPECT_EQ(v[8], -0.1f);
    EXPECT_EQ(v[9], INFINITY);
    EXPECT_EQ(v[10], 70.0f);
    // The nearest float, not the double rounded again: halfway between 1 and
    // the next float up, plus a little, is the next float up.
    ASSERT_TRUE(parse_weights("1.00000005960464477539062500001", 1, v, why));
    EXPECT_EQ(v[0], std::nextafter(1.0f, 2.0f));
    ASSERT_TRUE(parse_weights("1.000000059604644775390625", 1, v, why));
    // This text is exactly halfway between two floats, and the tie goes to the even one, 1.0.
    EXPECT_EQ(v[0], 1.0f);
}

TEST(ReferenceWeights, Rejected) {
    // Each text fails within its first three values: a second comma in one separator, a leading
    // comma, a value that runs out, or an item that does not match as a whole. "0x10" and "nan(1)"
    // are forms strtof may take, so the item check has to refuse them before conversion.
    const char* bad[] = {"1,,2 3",     "1, ,2 3",  "1,\n,2 3", ",1 2 3",  "1 2",       "1 abc 3",
                         "1e 2 3",     "e5 2 3",   ".",        "+ 2 3",   "1.2.3 2 3", "0x10 2 3",
                         "nan(1) 2 3", "inff 2 3", "1e+ 2 3",  "--1 2 3", "1d 2 3",    "1 2 3x"};
    for (const char* text : bad) {
        std::vector<float> v;
        std::string why;
        EXPECT_FALSE(parse_weights(text, 3, v, why)) << text;
    }
}

}  // namespace
