// Tests of make-example. The expectations come from its construction: the
// network fires only on a W in the centre slot with hydrophobic flanks and no
// breaker next to them, and the plan plants such motifs at fixed positions,
// so the hit of a motif whose W stands at position P is reported at P - 1.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "literal/literal_network.hpp"
#include "testingshift1/residues.hpp"

namespace fs = std::filesystem;

namespace {

// Whatever an earlier run left under this name is deleted first, so a test can't pass on stale
// files. Two tests must not use the same name, or one would wipe the other's folder.
fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::path(SCRATCH_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The folder goes in single quotes so that spaces in it survive the shell, and && keeps the
// command from running when cd fails. The result is the shell's exit code, or -1 when it did not
// exit normally, so a crash can't be taken for success.
int run_in(const fs::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that can't be opened is recorded as a test failure and yields an empty string. Binary
// mode keeps the bytes unchanged, which the byte-for-byte comparisons rely on.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A newline at the end of the file adds no empty last line, so the size is the plain number of
// lines. Empty lines in the middle are kept, and parse_report depends on them.
std::vector<std::string> read_lines(const fs::path& path) {
    std::istringstream in(read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Quoted for the shell like the folder in run_in, so arguments can simply be appended.
const std::string make_example = std::string("'") + MAKE_EXAMPLE_EXE + "'";

// The check is an EXPECT because GoogleTest's fatal ASSERT macros work only in functions returning
// void. After a failed run the folder is still returned, and the callers fail on its contents.
fs::path make_in(const std::string& name) {
    const fs::path dir = fresh_dir(name);
    EXPECT_EQ(run_in(dir, make_example + " ."), 0);
    return dir;
}

std::vector<float> read_values(const fs::path& path) {
    std::istringstream in(read_file(path));
    std::vector<float> values;
    for (std::string item; in >> item;) {
        char* end = nullptr;
        values.push_back(std::strtof(item.c_str(), &end));
        // strtof stops at the first character it can't use, so an item like 1.5x would quietly
        // become 1.5. Requiring the end of the item catches that.
        EXPECT_EQ(*end, '\0') << path << ": not a number: " << item;
    }
    return values;
}

TEST(MakeExample, WritesTheSameFilesEveryTimeAndDefaultsToTheCurrentFolder) {
    const fs::path a = make_in("same-a");
    const fs::path b = make_in("same-b");
    const fs::path c = fresh_dir("same-c");
    // Run without an argument, unlike the two runs above that pass a dot, to cover the default
    // folder.
    ASSERT_EQ(run_in(c, make_example), 0);
    for (const char* file : {"Weights1", "Weights2", "STDIN"}) {
        const std::string first = read_file(a / file);
        EXPECT_FALSE(first.empty()) << file;
        EXPECT_EQ(first, read_file(b / file)) << file;
        EXPECT_EQ(first, read_file(c / file)) << file;
    }
}

TEST(MakeExample, LinkedFilesStayLinks) {
    const fs::path dir = fresh_dir("links");
    fs::create_directory(dir / "elsewhere");
    // The target is relative to the link's own folder and doesn't exist yet, so the link dangles
    // until make-example writes through it. Replacing STDIN with a new regular file would fail the
    // is_symlink check below.
    fs::create_symlink("elsewhere/sequences", dir / "STDIN");
    ASSERT_EQ(run_in(dir, make_example + " ."), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "STDIN"));
    EXPECT_EQ(read_lines(dir / "elsewhere" / "sequences").size(), 32u);
}

TEST(MakeExample, WeightFilesHoldWholeMatricesWithOnlyTheUsedPartNonZero) {
    const fs::path dir = make_in("weights");
    const std::vector<float> w = read_values(dir / "Weights1");
    const std::vector<float> w2 = read_values(dir / "Weights2");
    // The sizes are fatal checks because the code below indexes into both vectors.
    ASSERT_EQ(w.size(), 1001000u);
    ASSERT_EQ(w2.size(), 2002u);
    // w(q, n) is value (n-1)*1001 + q, counting from 0; only q <= 780, n <= 3 take part.
    for (std::size_t i = 0; i < w.size(); ++i) {
        // The remainder is q and the quotient is n - 1. Value 1781 gives q = 780 and n = 2 and may
        // be non-zero; value 1782 gives q = 781 and must be zero.
        if (i % 1001 > 780 || i / 1001 >= 3) {
            ASSERT_EQ(w[i], 0.0f) << "w value " << i;
        }
    }
    // Values 0 to 3 are the part of the second matrix in use, with the output bias first.
    for (std::size_t i = 4; i < w2.size(); ++i) ASSERT_EQ(w2[i], 0.0f) << "w2 value " << i;
    EXPECT_LT(w2[0], -20.0f) << "the output bias must hold plain windows at 0.1";
}

// The literal network's score of one window given as its 39 slot letters
// (all of them residue letters), from the weight values as read.
float score(const std::vector<float>& w, const std::vector<float>& w2, const std::string& slots) {
    ts1::weights wt;
    // The iterators assume the vectors hold at least w_kept and w2_kept values, so callers must
    // check the file sizes before calling score.
    wt.w.assign(w.begin(), w.begin() + ts1::w_kept);
    wt.w2.assign(w2.begin(), w2.begin() + ts1::w2_kept);
    literal::input x{};
    literal::onehot vec{};
    int code = 0;
    for (int p = 1; p <= ts1::nwin; ++p) {
        literal::codir1(slots[static_cast<std::size_t>(p - 1)], vec, code);
        // Slots count from 1 and the string from 0. The code from codir1 is checked against
        // residue_code, so a disagreement between the two letter tables shows up here by slot and
        // not as a puzzling score.
        EXPECT_EQ(code, ts1::residue_code(static_cast<unsigned char>(slots[static_cast<std::size_t>(p - 1)])))
            << "slot " << p << " of " << slots;
        literal::fill_slot(x, p, vec);
    }
    return literal::eval_network(x, wt);
}

// 39 alanines with the given letters from slot `first` on.
std::string window(int first, std::string_view letters) {
    std::string slots(39, 'A');
    // The replacement covers as many letters as it inserts, so the length stays 39 as long as the
    // letters end by slot 39. For example, window(17, "SLIWVMG") puts S in slot 17, W in the
    // centre slot 20 and G in slot 23; empty letters leave plain alanine.
    slots.replace(static_cast<std::size_t>(first - 1), letters.size(), letters);
    return slots;
}

TEST(MakeExample, NetworkScoresOnlyTheMotifAboveTheFloor) {
    const fs::path dir = make_in("network");
    const std::vector<float> w = read_values(dir / "Weights1");
    const std::vector<float> w2 = read_values(dir / "Weights2");
    ASSERT_EQ(w.size(), 1001000u);
    ASSERT_EQ(w2.size(), 2002u);

    // Worked out by hand: the clean motif sums to -66 + 40(0.89996) +
    // 40(0.89465) - 40(0.10535) = 1.57 at the output, 0.762; one breaker in
    // the outer slots raises unit 3 to 0.10879 (0.746), four to 0.13793 (0.553).
    struct Scored {
        // The bounds leave a little room around the hand-computed scores. Those fit an output of
        // 0.1 + 0.8 / (1 + exp(-sum)), where a sum of 1.57 gives 0.762.
        const char* what;
        std::string slots;
        float low, high;
    };
    // In all of these W lands in slot 20, whatever the first slot: starting at 15, the letters
    // KESLI fill slots 15 to 19. Breakers in the outer slots lower the score but leave it above
    // 0.5.
    const Scored motifs[] = {
        {"clean motif", window(17, "SLIWVMG"), 0.755f, 0.770f},
        {"one breaker in slot 16", window(16, "DSLIWVMG"), 0.740f, 0.752f},
        {"breakers in slots 15, 16, 24, 25", window(15, "KESLIWVMGRD"), 0.545f, 0.560f},
        {"phenylalanine flanks", window(17, "TFFWFFN"), 0.755f, 0.770f},
        {"W in a window of leucines", std::string(19, 'L') + "W" + std::string(19, 'L'), 0.755f, 0.770f},
    };
    for (const Scored& c : motifs) {
        const float s = score(w, w2, c.slots);
        EXPECT_GE(s, c.low) << c.what;
        EXPECT_LE(s, c.high) << c.what;
    }
    // Most cases spoil one condition of the clean motif. A breaker in slot 17 or 23, right beside
    // the flanks, silences the network altogether, unlike the outer slots above. Starting the
    // motif at slot 18 moves W to slot 21, off the centre.
    const std::pair<const char*, std::string> plain[] = {
        {"all alanine", window(1, "")},
        {"proline in slot 23", window(17, "SLIWVMP")},
        {"charged residue in slot 17", window(17, "KLIWVMG")},
        {"no W at the centre", window(17, "SLIAVMG")},
        {"three hydrophobic flanks", window(17, "SLIWVGG")},
        {"lone W", window(17, "SGEWKSG")},
        {"motif one slot off the centre", window(18, "SLIWVMG")},
        {"W at the centre among charged residues", std::string(19, 'E') + "W" + std::string(19, 'K')},
    };
    // Exact equality is intended. If one of the two positive terms falls from about 0.9 to 0.1,
    // the sum drops by about 32 to near -30, and what the exponential then adds to 0.1 is far
    // below float precision.
    for (const auto& [what, slots] : plain) EXPECT_EQ(score(w, w2, slots), 0.1f) << what;
}

TEST(MakeExample, SequenceFileHasTheNamedRecordLayout) {
    const fs::path dir = make_in("records");
    const std::vector<std::string> lines = read_lines(dir / "STDIN");
    ASSERT_EQ(lines.size(), 32u);
    // These two flags gather over the whole file, because it is enough that some record has a
    // lower-case letter and some record an X.
    bool lower = false;
    bool unknown = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string number = std::to_string(i + 1);
        // The number is padded with zeros to three digits: record 1 becomes >EX001 and record 32
        // becomes >EX032.
        const std::string name = ">EX" + std::string(3 - number.size(), '0') + number;
        // Fatal, since the lines below read column 7 and cut the residues from column 8 on.
        ASSERT_GT(line.size(), 7u);
        EXPECT_EQ(line.substr(0, 6), name);
        EXPECT_EQ(line[6], ' ') << name;
        const std::string residues = line.substr(7);
        EXPECT_EQ(residues.find(' '), std::string::npos) << name;
        EXPECT_GE(residues.size(), 60u) << name;
        EXPECT_LE(residues.size(), 800u) << name;
        for (char c : residues) {
            lower = lower || (c >= 'a' && c <= 'z');
            unknown = unknown || c == 'X';
        }
    }
    EXPECT_TRUE(lower) << "a lower-case sequence";
    EXPECT_TRUE(unknown) << "a sequence with an X";
}

// What the plan makes of each record: the hit positions (W position - 1),
// the plant kind of each hit ('C' pattern 1, 'R' pattern 2, 'L' pattern 3,
// 'B' pattern 4), and the repeat as distance and initial position.
struct Expected {
    std::vector<int> hits;
    // One letter per hit, in the same order as hits; the profile check reads both with one index.
    std::string kinds;
    // Empty when the hits form no repeat.
    std::optional<std::pair<int, int>> repeat;
};

// For example, from(59, 40, 6) gives 59, 99, 139, 179, 219, 259.
std::vector<int> from(int first, int spacing, int copies) {
    std::vector<int> out;
    for (int i = 0; i < copies; ++i) out.push_back(first + i * spacing);
    return out;
}

const std::map<std::string, Expected>& expected() {
    using R = std::pair<int, int>;
    // Records without an entry are expected to have no hits. A repeat needs three consecutive hits
    // whose two gaps both exceed 14 and differ by at most 13; the first such triple supplies its
    // first gap as the distance and its first hit as the position. When changing the table, also
    // adjust the totals 21 (entries) and 11 (entries with a repeat) in the last test.
    static const std::map<std::string, Expected> table = {
        {">EX001", {from(59, 40, 6), "CCCCCC", R{40, 59}}},
        {">EX003", {{47}, "C", {}}},
        {">EX004", {from(99, 25, 8), "CLRBCLRB", R{25, 99}}},
        {">EX006", {{89, 249}, "CR", {}}},
        // gaps 25, 65, 140, 30: no two consecutive within 13 of each other
        {">EX007", {{69, 94, 159, 299, 329}, "CLCBC", {}}},
        {">EX008", {from(49, 33, 5), "CCCCC", R{33, 49}}},
        // gaps 80, 60, 60: the first triple differs by 20, the second is the repeat
        {">EX010", {{39, 119, 179, 239, 299, 359}, "CCCCCC", R{60, 119}}},
        {">EX012", {from(79, 47, 5), "CCCCC", R{47, 79}}},
        {">EX013", {{69, 83, 97}, "CCC", {}}},  // gap 14 does not exceed 14
        {">EX014", {{69, 84, 99}, "CCC", R{15, 69}}},
        {">EX015", {{99, 137, 181, 222, 261}, "CCCCC", R{38, 99}}},  // gaps 38, 44
        {">EX017", {{149}, "C", {}}},
        {">EX019", {{59, 89, 133}, "CCC", {}}},         // gaps 30, 44 differ by 14
        {">EX020", {{59, 89, 132}, "CCC", R{30, 59}}},  // gaps 30, 43 differ by 13
        {">EX021", {{49, 89}, "CL", {}}},
        {">EX023", {from(69, 52, 5), "BBBBB", R{52, 69}}},
        {">EX025", {{199, 228, 257}, "CCC", R{29, 199}}},
        {">EX026", {{44}, "L", {}}},
        {">EX028", {{79, 299}, "CR", {}}},
        {">EX030", {from(149, 58, 8), "CRCRCRCR", R{58, 149}}},
        {">EX032", {{99, 117}, "CC", {}}},
    };
    return table;
}

// The pair is in the order of the two shift columns of the profile. Kind C needs no shift and
// falls to the default.
std::pair<int, int> shifts_of(char kind)  // lower shift, upper shift
{
    switch (kind) {
        case 'R':
            return {0, 1};
        case 'L':
            return {-1, 0};
        case 'B':
            return {-1, 1};
        default:
            return {0, 0};
    }
}

// Columns count from 1, as in a fixed-width layout. stoi skips the leading blanks of a
// right-aligned number and throws on a blank field, which fails the test.
int field(const std::string& line, std::size_t first_column, std::size_t width) {
    return std::stoi(line.substr(first_column - 1, width));
}

// A blank line gives an empty list, which is how a record without hits ends up with no positions
// or scores.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

struct Block {
    std::string name;
    int nhit = 0;
    std::vector<int> positions;
    std::vector<float> scores;
    std::optional<std::pair<int, int>> repeat;
};

// Reads blocks for as long as a sequence header follows and hands the remaining lines back in
// summary. A block is four lines, then two more if there is a repeat, then a line of dashes. Lines
// after the header are fetched with at(), so a truncated report throws and is not read past its
// end.
std::vector<Block> parse_report(const std::vector<std::string>& lines, std::vector<std::string>& summary) {
    const std::string dashes(120, '-');
    std::vector<Block> blocks;
    std::size_t i = 0;
    while (i < lines.size() && lines[i].starts_with("  # Sequence=")) {
        Block b;
        b.name = lines[i].substr(23, 6);
        b.nhit = field(lines[i], 80, 4);
        EXPECT_EQ(lines.at(i + 1), "  Positions / NN Responds : ");
        for (const std::string& p : words(lines.at(i + 2))) b.positions.push_back(std::stoi(p));
        for (const std::string& s : words(lines.at(i + 3))) b.scores.push_back(std::stof(s));
        i += 4;
        // An empty line here announces a repeat; without one the dashes follow directly.
        if (i < lines.size() && lines[i].empty()) {
            const std::string& r = lines.at(i + 1);
            EXPECT_TRUE(r.starts_with("  THE REPEAT WITH DISTANCE ")) << r;
            // The prefix checked above is 27 characters long, so the distance starts in column 28.
            b.repeat = std::pair{field(r, 28, 6), field(r, 56, 6)};
            i += 2;
        }
        EXPECT_EQ(lines.at(i), dashes) << b.name;
        ++i;
        blocks.push_back(b);
    }
    summary.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    return blocks;
}

TEST(MakeExample, TestingShift1FindsExactlyThePlantedMotifsAndRepeats) {
    const fs::path dir = make_in("run");
    // Standard output goes to scan.txt, which is then compared with Tempor.dat, the copy the
    // program writes itself.
    ASSERT_EQ(run_in(dir, std::string("'") + TESTING_SHIFT1_EXE + "' > scan.txt"), 0);

    const std::vector<std::string> scan = read_lines(dir / "scan.txt");
    EXPECT_EQ(read_file(dir / "scan.txt"), read_file(dir / "Tempor.dat"));
    ASSERT_EQ(scan.size(), 32u);
    // Running totals over the records so far, rebuilt from the table because each scan line prints
    // the counts up to and including its own record.
    int responding = 0;
    int repeats = 0;
    for (std::size_t i = 0; i < scan.size(); ++i) {
        const std::string& line = scan[i];
        // The last field read below starts in column 46 and is 7 wide, so it ends exactly at
        // column 52.
        ASSERT_EQ(line.size(), 52u) << line;
        const std::string name = line.substr(9, 6);
        const auto e = expected().find(name);
        const std::size_t hits = e == expected().end() ? 0 : e->second.hits.size();
        responding += hits > 0;
        repeats += e != expected().end() && e->second.repeat.has_value();
        EXPECT_EQ(field(line, 2, 7), static_cast<int>(i) + 1) << line;
        EXPECT_EQ(field(line, 23, 7), static_cast<int>(hits)) << line;
        EXPECT_EQ(field(line, 39, 7), repeats) << line;
        EXPECT_EQ(field(line, 46, 7), responding) << line;
    }
    EXPECT_EQ(responding, 21);
    EXPECT_EQ(repeats, 11);

    std::vector<std::string> summary;
    const std::vector<Block> blocks = parse_report(read_lines(dir / "TestingResult.dat"), summary);
    ASSERT_EQ(blocks.size(), 32u);
    for (const Block& b : blocks) {
        const auto e = expected().find(b.name);
        if (e == expected().end()) {
            EXPECT_EQ(b.nhit, 0) << b.name;
            EXPECT_TRUE(b.positions.empty()) << b.name;
            EXPECT_FALSE(b.repeat) << b.name;
            continue;
        }
        EXPECT_EQ(b.positions, e->second.hits) << b.name;
        EXPECT_EQ(b.repeat, e->second.repeat) << b.name;
        for (float s : b.scores) {
            EXPECT_GE(s, 0.5f) << b.name;
            EXPECT_LE(s, 0.8f) << b.name;
        }
    }
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[1], " Number of sequences with more than      1 non-zero NN replys equals to     21");
    EXPECT_EQ(summary[2], " Number of sequences with more than      1 repeats equals to                11");

    // The profile: windows off the motifs sit at the floor 0.10, the hits
    // score clearly and name the shift pattern that completes their motif.
    const std::vector<std::string> profile = read_lines(dir / "STDOUT");
    const std::vector<std::string> records = read_lines(dir / "STDIN");
    // Index of the current record's header line in the profile; residue p stands p lines below it.
    std::size_t at = 0;
    for (const std::string& record : records) {
        const std::string name = record.substr(0, 6);
        const auto e = expected().find(name);
        const bool repeat = e != expected().end() && e->second.repeat.has_value();
        ASSERT_LT(at, profile.size());
        // The name already begins with its own >, so the header line starts with two of them.
        EXPECT_EQ(profile[at], ">" + name + "     " + (repeat ? "R" : " "));
        const int length = static_cast<int>(record.size()) - 7;
        // Window k is reported at residue k + 18, one before its centre. With 60 residues there
        // are 21 windows, so residues 19 to 39 carry a score and the rest print 0.00.
        const int windows = length - 39;
        for (int p = 1; p <= length; ++p) {
            const std::string& line = profile.at(at + static_cast<std::size_t>(p));
            // One column for the letter, four for the score and four for each of the two shifts.
            ASSERT_EQ(line.size(), 13u) << name << " residue " << p;
            const std::string value = line.substr(1, 4);
            const std::pair<int, int> shifts{field(line, 6, 4), field(line, 10, 4)};
            const int k = p - 18;
            // Ends as the index of the hit at residue p, or as the number of hits when there is
            // none.
            std::size_t h = 0;
            if (e != expected().end())
                while (h < e->second.hits.size() && e->second.hits[h] != p) ++h;
            if (e != expected().end() && h < e->second.hits.size()) {
                EXPECT_GE(std::stof(value), 0.55f) << name << " residue " << p;
                EXPECT_EQ(shifts, shifts_of(e->second.kinds[h])) << name << " residue " << p;
            } else {
                // Compared as text, so the printed form must match as well as the value.
                EXPECT_EQ(value, k >= 1 && k <= windows ? "0.10" : "0.00") << name << " residue " << p;
                EXPECT_EQ(shifts, std::pair(0, 0)) << name << " residue " << p;  // all four tie at the floor
            }
            // The residues start at index 7 of the record, after the six-character name and a
            // space, so residue p is at 6 + p.
            EXPECT_EQ(line[0], record[static_cast<std::size_t>(6 + p)]) << name << " residue " << p;
        }
        at += static_cast<std::size_t>(length) + 1;
    }
    // The profile must end with the last record, with no lines left over.
    EXPECT_EQ(at, profile.size());
}

}  // namespace
