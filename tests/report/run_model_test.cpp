// Joining the files of a run: the hand-made fixture run (fixtures/run1, see
// its README) and single edits of it that make the files disagree.
#include "testingshift1/report/run_model.hpp"

#include <gtest/gtest.h>

#include <string>

#include "run_builder.hpp"
#include "test_support.hpp"

namespace {

using namespace ts1::report;
using report_html_test::erase_lines;
using report_html_test::fixture;
using report_html_test::replace_line;

// Each new object reads the fixture files again and so starts as the unchanged run; a test then
// replaces just the text it wants to spoil.
struct run_texts {
    std::string tempor = fixture("Tempor.dat");
    std::string report = fixture("TestingResult.dat");
    std::string profile = fixture("STDOUT");
    std::string names = fixture("names.tsv");
    bool with_names = true;
};

// All files are parsed before they are joined, so a malformed text throws from its reader and
// never reaches assemble_run. Edits meant to test the joining must therefore keep every single
// file well-formed. Without a names map, an empty optional is passed on.
run_data assemble(const run_texts& t) {
    run_labels labels;
    labels.names_map = "names.tsv";
    line_reader scan_in = line_reader::of_text(t.tempor, labels.scan_table, run_file_lines);
    line_reader report_in = line_reader::of_text(t.report, labels.report, run_file_lines);
    line_reader profile_in = line_reader::of_text(t.profile, labels.profile, run_file_lines);
    line_reader names_in = line_reader::of_text(t.names, labels.names_map, names_map_lines);
    auto scan = read_scan_table(scan_in);
    auto rep = read_report(report_in);
    auto prof = read_profile(profile_in);
    std::optional<std::vector<name_entry>> names;
    if (t.with_names) names = read_names_map(names_in);
    return assemble_run(labels, std::move(scan), std::move(rep), std::move(prof), std::move(names));
}

std::string error_of(const run_texts& t) {
    try {
        assemble(t);
    } catch (const ts1::error& e) {
        return e.what();
    }
    return "";
}

// Hit states of residues first..last (1-based) of sequence i (0-based).
std::vector<hit_state> states(const run_data& r, std::size_t i, int first, int last) {
    // r.hits holds the residues of all sequences end to end, so start[i] is added first. Residue
    // `first` is at offset first - 1, and from + last is one past the end: 18 to 22 gives five
    // states. The caller must keep `last` within the sequence, or states of the next one are
    // returned.
    const auto from = r.hits.begin() + static_cast<long>(r.start[i]);
    return {from + first - 1, from + last};
}

constexpr auto none = hit_state::none;
constexpr auto hit = hit_state::hit;
constexpr auto possible = hit_state::possible;

TEST(AssembleRun, FixtureRun) {
    const run_data r = assemble(run_texts{});
    ASSERT_EQ(r.sequences.size(), 6u);
    EXPECT_EQ(r.responding, 4);
    EXPECT_EQ(r.with_repeat, 1);
    EXPECT_TRUE(r.has_names_map);
    // The lengths are 42, 16, 80, 0, 64 and 45. The fourth sequence is empty, so 138 appears
    // twice, and the last entry, 247, is the total.
    EXPECT_EQ(r.start, (std::vector<std::size_t>{0, 42, 58, 138, 138, 202, 247}));

    const sequence_info& s1 = r.sequences[0];
    EXPECT_EQ(s1.name, ">SEQ01");
    EXPECT_EQ(s1.identifier, "SEQ01 first test sequence");
    EXPECT_EQ(s1.hits, 2);
    EXPECT_EQ(s1.sum_milli, 457);
    EXPECT_FALSE(s1.repeat);
    EXPECT_EQ(states(r, 0, 18, 22), (std::vector<hit_state>{none, hit, none, hit, none}));

    const sequence_info& s3 = r.sequences[2];
    EXPECT_TRUE(s3.repeat);
    EXPECT_EQ(s3.repeat_distance, 16);
    EXPECT_EQ(s3.repeat_start, 20);
    EXPECT_EQ(s3.identifier, "sp|P00001|REP03 repeat protein\twith a tab");
    EXPECT_EQ(s3.sum_milli, 2180);
    EXPECT_EQ(states(r, 2, 52, 54), (std::vector<hit_state>{hit, hit, none}));

    EXPECT_EQ(r.sequences[3].name, "X <\xff&\"");
    EXPECT_EQ(r.sequences[3].length, 0);

    // Past the 20 listed hits, 0.35 and 0.12 are hits; of the three residues
    // at 0.10 one more is a hit, but which one the files do not tell.
    EXPECT_EQ(r.sequences[4].hits, 23);
    // Residues 39 and 43 are surely hits and make 20 + 2 = 22, so one of 40 to 42 must be the
    // 23rd. The profile cannot settle it, because 0.1000, no hit, and 0.1010, a hit, are both
    // written as 0.10.
    EXPECT_EQ(states(r, 4, 37, 44), (std::vector<hit_state>{hit, hit, hit, possible, possible, possible, hit, none}));

    // 0.1010 shows as 0.10 and is listed, so it is a hit.
    EXPECT_EQ(r.scores[r.start[5] + 21], 10);
    EXPECT_EQ(states(r, 5, 21, 23), (std::vector<hit_state>{none, hit, none}));
}

TEST(AssembleRun, WithoutNamesMap) {
    run_texts t;
    t.with_names = false;
    const run_data r = assemble(t);
    EXPECT_FALSE(r.has_names_map);
    // No map leaves the identifier unset, which differs from a map line whose identifier is empty.
    EXPECT_FALSE(r.sequences[0].identifier.has_value());
}

struct mismatch_case {
    const char* what;
    run_texts texts;
    const char* message;
};

// The pointer to member picks the text to replace; the other texts stay as in the fixture.
run_texts with(std::string run_texts::*file, std::string text) {
    run_texts t;
    t.*file = std::move(text);
    return t;
}

TEST(AssembleRun, FilesThatDisagree) {
    const run_texts base;
    std::string tempor_without_repeat = base.tempor;
    for (std::size_t line = 3; line <= 6; ++line) {
        std::string l = report_html_test::lines_of(tempor_without_repeat)[line - 1];
        tempor_without_repeat = replace_line(tempor_without_repeat, line, l.replace(38, 7, "      0"));
    }
    // The extra scan table line repeats the totals 1 and 4 so that its reader accepts it and only
    // the number of lines is wrong. A profile score of 0.26 cannot round to the listed 0.2, and
    // 0.11 can only come from a score above the threshold of 0.1010. Lowering the three residues
    // at 0.10 leaves 20 + 2 = 22 hits where 23 are counted.
    const mismatch_case cases[] = {
        {"one more scan table line",
         with(&run_texts::tempor, base.tempor + "       7 EXTRA7      0      0    0.000      1      4\n"),
         "TestingResult.dat: line 33: holds 6 sequence blocks, but Tempor.dat has 7 lines"},
        {"profile without its last sequence", with(&run_texts::profile, erase_lines(base.profile, 208, 46)),
         "STDOUT: holds 5 sequences, but Tempor.dat has 6 lines"},
        {"profile with an extra sequence", with(&run_texts::profile, base.profile + ">EXTRA7      \n"),
         "STDOUT: line 254: holds 7 sequences, but Tempor.dat has 6 lines"},
        {"names map short of a line", with(&run_texts::names, erase_lines(base.names, 7, 1)),
         "names.tsv: holds 5 sequences, but Tempor.dat has 6 lines"},
        {"report names another sequence",
         with(&run_texts::report,
              replace_line(base.report, 6, report_html_test::lines_of(base.report)[5].replace(28, 1, "X"))),
         "TestingResult.dat: line 6: the name field \"SEQ00X\" differs from Tempor.dat line 2, \"SEQ002\""},
        {"report length",
         with(&run_texts::report,
              replace_line(base.report, 6, report_html_test::lines_of(base.report)[5].replace(46, 4, "  17"))),
         "TestingResult.dat: line 6: the length 17 differs from Tempor.dat line 2, 16"},
        {"report hit sum",
         with(&run_texts::report,
              replace_line(base.report, 1, report_html_test::lines_of(base.report)[0].replace(115, 4, " 0.7"))),
         "TestingResult.dat: line 1: the hit sum 0.7 differs from Tempor.dat line 1, 0.457"},
        {"report numbering",
         with(&run_texts::report,
              replace_line(base.report, 1, report_html_test::lines_of(base.report)[0].replace(14, 4, "****"))),
         "TestingResult.dat: line 1: block 1 shows the sequence number ****"},
        {"summary total",
         with(&run_texts::report,
              replace_line(base.report, 34, report_html_test::lines_of(base.report)[33].replace(72, 6, "     5"))),
         "TestingResult.dat: line 34: the run summary gives 5 responding sequences, Tempor.dat 4"},
        {"scan table counts no repeat", with(&run_texts::tempor, tempor_without_repeat),
         "TestingResult.dat: line 11: a repeat is reported, but Tempor.dat line 3 counts none"},
        {"profile short of a residue", with(&run_texts::profile, erase_lines(base.profile, 50, 1)),
         "STDOUT: line 44: sequence 2 has 15 residue lines, but Tempor.dat line 2 gives the length 16"},
        {"profile names another sequence", with(&run_texts::profile, replace_line(base.profile, 44, ">SEQ00X      ")),
         "STDOUT: line 44: sequence 2: the name field \"SEQ00X\" differs from Tempor.dat line 2, \"SEQ002\""},
        {"repeat mark missing", with(&run_texts::profile, replace_line(base.profile, 61, ">>REP03      ")),
         "STDOUT: line 61: the repeat mark is blank, but Tempor.dat line 3 counts a repeat"},
        {"listed hit below 0.10", with(&run_texts::profile, replace_line(base.profile, 20, "W0.05   0   1")),
         "STDOUT: line 20: residue 19 shows 0.05, but TestingResult.dat line 1 lists it as a hit of 0.2"},
        {"listed hit at another score", with(&run_texts::profile, replace_line(base.profile, 20, "W0.26   0   1")),
         "STDOUT: line 20: residue 19 shows 0.26, but TestingResult.dat line 1 lists it as a hit of 0.2"},
        {"unlisted hit", with(&run_texts::profile, replace_line(base.profile, 21, "Y0.11   0   0")),
         "STDOUT: line 21: residue 20 shows 0.11, a hit, but TestingResult.dat line 1 does not list it"},
        {"too few hits after the listed ones",
         with(&run_texts::profile,
              replace_line(replace_line(replace_line(base.profile, 183, "Y0.05   0   0"), 184, "A0.05  -1   0"), 185,
                           "C0.05   0   0")),
         "STDOUT: line 143: after the 20 listed hits the profile shows 2 residues at 0.11 or more and 0 at 0.10, which "
         "cannot make the 23 hits of TestingResult.dat line 23"},
        {"names map names another sequence", with(&run_texts::names, replace_line(base.names, 3, "SEQ00X\tSEQ002\t16")),
         "names.tsv: line 3: the name field \"SEQ00X\" differs from Tempor.dat line 2, \"SEQ002\""},
    };
    for (const mismatch_case& c : cases) EXPECT_EQ(error_of(c.texts), c.message) << c.what;
}

// Runs made with run_builder, too long to write by hand.
run_texts built(report_html_test::run_builder& b) {
    // finish() appends the summary to the builder's report, so call this once for each builder,
    // after its last add(). The builder writes no names map, so with_names is turned off and the
    // fixture's map is not read.
    b.finish();
    run_texts t;
    t.tempor = b.tempor;
    t.report = b.report;
    t.profile = b.profile;
    t.with_names = false;
    return t;
}

TEST(AssembleRun, SequenceNumbersFrom10000ShowAsAsterisksInTheReport) {
    report_html_test::run_builder b;
    // Sequences without residues have no hits and no repeat, so each block has exactly five lines,
    // which the line arithmetic below needs.
    for (int i = 1; i <= 10001; ++i) b.add({">EMPTY", "", {}});
    run_texts t = built(b);
    // Block i starts at line 5 (i - 1) + 1.
    EXPECT_EQ(report_html_test::lines_of(t.report)[5 * 9999].substr(0, 18), "  # Sequence= ****");
    EXPECT_EQ(assemble(t).sequences.size(), 10001u);

    t.report =
        replace_line(t.report, 5 * 9998 + 1, report_html_test::lines_of(t.report)[5 * 9998].replace(14, 4, "****"));
    EXPECT_EQ(error_of(t), "TestingResult.dat: line 49991: block 9999 shows the sequence number ****");
}

TEST(AssembleRun, HitSumOf100OrMoreShowsAsAsterisksInTheReport) {
    report_html_test::run_builder b;
    report_html_test::sequence_input s{">BIG01", std::string(160, 'A'), {}};
    // Fills all windows, 19 to 160 - 21 = 139, which makes 121 hits of 0.8500 and a sum of 102.85,
    // too wide for the report's 4 columns. In tenths, 0.85 rounds half-even to 0.8, so the listed
    // scores must be matched with that rounding.
    for (int p = 19; p <= 139; ++p) s.windows[p] = {8500, 0, 0};
    b.add(s);
    const run_texts t = built(b);
    EXPECT_EQ(report_html_test::lines_of(t.report)[0].substr(115), "****");
    const run_data r = assemble(t);
    EXPECT_EQ(r.sequences[0].hits, 121);
    EXPECT_EQ(r.sequences[0].sum_milli, 102850);
    // Only the first 20 hits are listed; the other 101 are found from the profile, up to the last
    // window at 139.
    EXPECT_EQ(states(r, 0, 138, 141), (std::vector<hit_state>{hit, hit, none, none}));
}

}  // namespace
