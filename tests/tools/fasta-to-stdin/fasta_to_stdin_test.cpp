// Runs the real fasta-to-stdin in a scratch folder per test and compares
// the sequence file, the names map, the messages and the exit status with
// expectations written out by hand.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdlib>
#include <future>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../measured_run.hpp"
#include "../scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

const std::string map_head = "name_field\tidentifier\tlength\n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        names.insert(entry.path().lexically_relative(dir).string());  // a link by its own name
    }
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// A scratch folder for one test: `work` is the tool's working folder and
// holds only what the test and the tool put there; `io` keeps the
// standard streams.
class Scratch {
public:
    Scratch() {
        root_ = scratch_folder::fresh_folder(fs::path(FASTA_TO_STDIN_SCRATCH) / scratch_folder::test_name());
        fs::create_directories(work());
        fs::create_directories(root_ / "io");
    }

    fs::path work() const { return root_ / "work"; }

    // Runs the tool in `work` with `args` (already quoted where needed),
    // feeding `input` on standard input.
    Result run(const std::string& args, const std::string& input = "") const {
        const fs::path io = root_ / "io";
        write_file(io / "stdin", input);
        const std::string command = "cd '" + work().string() + "' && '" FASTA_TO_STDIN_EXE "' " + args + " <'" +
                                    (io / "stdin").string() + "' >'" + (io / "stdout").string() + "' 2>'" +
                                    (io / "stderr").string() + "'";
        const int raw = std::system(command.c_str());
        Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = read_file(io / "stdout");
        result.err = read_file(io / "stderr");
        return result;
    }

private:
    fs::path root_;
};

// ---------------------------------------------------------------------------
// Conversions that succeed: the input as file in.fa, the expected STDIN,
// names.tsv and standard error.

struct Conversion {
    const char* label;
    std::string input;
    std::string expected_out;
    std::string expected_map;  // after the column line
    std::string expected_err;
};

const std::string a4993(4993, 'A');

const Conversion conversions[] = {
    {"multi_line_records_and_blank_lines", ">alpha first record\nMKV\nLLA\n\nGG\n\n>beta\nC\n",
     ">alpha MKVLLAGG\n"
     ">beta  C\n",
     ">alpha\talpha first record\t8\n"
     ">beta \tbeta\t1\n",
     ""},
    {"windows_line_ends", ">a1 x y\r\nAC\r\nDE\r\n\r\n>a2\r\nFF\r\n",
     ">a1    ACDE\n"
     ">a2    FF\n",
     ">a1   \ta1 x y\t4\n"
     ">a2   \ta2\t2\n",
     ""},
    {"letters_kept_as_they_are", ">u\nacdXBZUOJxbzuoj\n", ">u     acdXBZUOJxbzuoj\n", ">u    \tu\t15\n", ""},
    {"gaps_stops_and_white_space_dropped", ">g\n-AC-D*\n E F\tG \v\f\n**\n", ">g     ACDEFG\n", ">g    \tg\t6\n", ""},
    {"last_line_without_line_feed", ">n\nAC\nD", ">n     ACD\n", ">n    \tn\t3\n", ""},
    {"blank_lines_and_byte_order_mark_before_first_header", "\xEF\xBB\xBF\n  \t\n>b\nA\n", ">b     A\n",
     ">b    \tb\t1\n", ""},
    {"names",
     // P1 twice; identifiers of 6 and 5 characters; identifiers that look
     // like generated names, taken before and after the generator reaches
     // them; no identifier; a tab and a control character in the header;
     // case counts.
     ">P1\nA\n"
     ">P1 again\nC\n"
     ">ABCDEF\nD\n"
     ">~0002\nE\n"
     ">~0001\nF\n"
     ">\nG\n"
     "> desc\nH\n"
     ">ab\tc d\nI\n"
     ">x\x01y\nK\n"
     ">ABCDE\nL\n"
     ">~0009\nM\n"
     ">LONGNAME1\nN\n"
     ">LONGNAME2\nP\n"
     ">p1\nQ\n",
     ">P1    A\n"
     ">~0001 C\n"
     ">~0002 D\n"
     ">~0003 E\n"
     ">~0004 F\n"
     ">~0005 G\n"
     ">~0006 H\n"
     ">ab    I\n"
     ">~0007 K\n"
     ">ABCDE L\n"
     ">~0009 M\n"
     ">~0008 N\n"
     ">~000A P\n"
     ">p1    Q\n",
     ">P1   \tP1\t1\n"
     ">~0001\tP1 again\t1\n"
     ">~0002\tABCDEF\t1\n"
     ">~0003\t~0002\t1\n"
     ">~0004\t~0001\t1\n"
     ">~0005\t\t1\n"
     ">~0006\t desc\t1\n"
     ">ab   \tab c d\t1\n"
     ">~0007\tx y\t1\n"
     ">ABCDE\tABCDE\t1\n"
     ">~0009\t~0009\t1\n"
     ">~0008\tLONGNAME1\t1\n"
     ">~000A\tLONGNAME2\t1\n"
     ">p1   \tp1\t1\n",
     ""},
    {"longest_sequence_that_fits_and_one_more",
     // 4993 residues reach column 5000 exactly; 4994 (over two lines) do not
     // fit and are written whole with a warning.
     ">fit\n" + a4993 + "\n>big one\n" + std::string(4000, 'A') + "\n" + std::string(994, 'C') + "\n",
     ">fit   " + a4993 + "\n" + ">big   " + std::string(4000, 'A') + std::string(994, 'C') + "\n",
     ">fit  \tfit\t4993\n"
     ">big  \tbig one\t4994\n",
     "fasta-to-stdin: warning: in.fa: line 3: record 2 ('big'), written as '>big  ', has 4994 residues; "
     "testingShift1 reads only the first 4993\n"},
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.label; }

class ConversionTest : public testing::TestWithParam<Conversion> {};

TEST_P(ConversionTest, WritesSequenceFileAndMap) {
    const Conversion& c = GetParam();
    Scratch scratch;
    write_file(scratch.work() / "in.fa", c.input);
    const Result r = scratch.run("in.fa");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.expected_err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(scratch.work() / "STDIN"), c.expected_out);
    EXPECT_EQ(read_file(scratch.work() / "names.tsv"), map_head + c.expected_map);
    EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa", "STDIN", "names.tsv"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConversionTest, testing::ValuesIn(conversions),
                         [](const testing::TestParamInfo<Conversion>& param) { return param.param.label; });

TEST(Conversion, LongestSequenceEndsAtColumn5000) {
    Scratch scratch;
    write_file(scratch.work() / "in.fa", ">fit\n" + a4993 + "\n");
    ASSERT_EQ(scratch.run("in.fa").status, 0);
    const auto lines = lines_of(read_file(scratch.work() / "STDIN"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 5000u);
    EXPECT_EQ(lines[0].find('A'), 7u);  // column 8
}

TEST(Conversion, GeneratedNamesCountInBase62) {
    std::string input;
    for (int i = 1; i <= 63; ++i) input += ">identifier" + std::to_string(i) + "\nW\n";
    Scratch scratch;
    write_file(scratch.work() / "in.fa", input);
    ASSERT_EQ(scratch.run("in.fa").status, 0);
    const auto lines = lines_of(read_file(scratch.work() / "STDIN"));
    ASSERT_EQ(lines.size(), 63u);
    EXPECT_EQ(lines[0], ">~0001 W");
    EXPECT_EQ(lines[8], ">~0009 W");
    EXPECT_EQ(lines[9], ">~000A W");
    EXPECT_EQ(lines[34], ">~000Z W");
    EXPECT_EQ(lines[35], ">~000a W");
    EXPECT_EQ(lines[60], ">~000z W");
    EXPECT_EQ(lines[61], ">~0010 W");
    EXPECT_EQ(lines[62], ">~0011 W");
    const auto map = lines_of(read_file(scratch.work() / "names.tsv"));
    ASSERT_EQ(map.size(), 64u);
    EXPECT_EQ(map[62], ">~0010\tidentifier62\t1");
}

// ---------------------------------------------------------------------------
// Bad input: exit status 1, the exact message, and the files of an earlier
// run left as they were with no temporary file beside them.

struct BadInput {
    const char* label;
    std::string input;
    std::string expected_err;
};

const BadInput bad_inputs[] = {
    {"empty_record_between_others", ">a\nAC\n>b\n\n>c\nD\n",
     "fasta-to-stdin: in.fa: line 3: record 2 ('b') has no residues\n"},
    {"empty_record_at_end", ">a\nAC\n>b desc", "fasta-to-stdin: in.fa: line 3: record 2 ('b') has no residues\n"},
    {"record_of_gaps_and_stops_only", ">a\n--**\n", "fasta-to-stdin: in.fa: line 1: record 1 ('a') has no residues\n"},
    {"empty_record_without_identifier", ">\n",
     "fasta-to-stdin: in.fa: line 1: record 1 (no identifier) has no residues\n"},
    {"empty_file", "", "fasta-to-stdin: in.fa: no '>' header, so there is no record to write\n"},
    {"blank_lines_only", "\n \r\n\n", "fasta-to-stdin: in.fa: no '>' header, so there is no record to write\n"},
    {"text_before_first_header", "ACDE\n>a\nA\n", "fasta-to-stdin: in.fa: line 1: text before the first '>' header\n"},
    {"text_after_blank_line_before_header", "\n;comment\n>a\nA\n",
     "fasta-to-stdin: in.fa: line 2: text before the first '>' header\n"},
    {"header_sign_after_blanks", "  >a\nA\n", "fasta-to-stdin: in.fa: line 1: text before the first '>' header\n"},
    {"text_after_blank_lines_with_carriage_returns", "\r\n \r\nx>a\nA\n",
     "fasta-to-stdin: in.fa: line 3: text before the first '>' header\n"},
    {"byte_order_mark_on_a_later_line", "\n\xEF\xBB\xBF>a\nA\n",
     "fasta-to-stdin: in.fa: line 2: text before the first '>' header\n"},
    {"digit", ">a\nACD\nAC1D\n",
     "fasta-to-stdin: in.fa: line 3: column 3: '1' is not a residue letter, '-', '*' or white space\n"},
    {"dot", ">a\nA.C\n",
     "fasta-to-stdin: in.fa: line 2: column 2: '.' is not a residue letter, '-', '*' or white space\n"},
    {"header_sign_inside_line", ">a\nAC >b\n",
     "fasta-to-stdin: in.fa: line 2: column 4: '>' is not a residue letter, '-', '*' or white space\n"},
    {"non_ascii_byte", ">a\nA\xC3\xA9\n",
     "fasta-to-stdin: in.fa: line 2: column 2: byte 0xC3 is not a residue letter, '-', '*' or white space\n"},
    {"bad_character_with_windows_line_ends", ">a\r\nAC\r\nA?\r\n",
     "fasta-to-stdin: in.fa: line 3: column 2: '?' is not a residue letter, '-', '*' or white space\n"},
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.label; }

class BadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, FailsAndKeepsEarlierFiles) {
    const BadInput& c = GetParam();
    Scratch scratch;
    write_file(scratch.work() / "in.fa", c.input);
    write_file(scratch.work() / "STDIN", "earlier sequences\n");
    write_file(scratch.work() / "names.tsv", "earlier map\n");
    const Result r = scratch.run("in.fa");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.expected_err);
    EXPECT_EQ(read_file(scratch.work() / "STDIN"), "earlier sequences\n");
    EXPECT_EQ(read_file(scratch.work() / "names.tsv"), "earlier map\n");
    EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa", "STDIN", "names.tsv"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, testing::ValuesIn(bad_inputs),
                         [](const testing::TestParamInfo<BadInput>& param) { return param.param.label; });

TEST(BadInput, TextThatIsNoFastaIsRefusedAtItsFirstByte) {
    // 200 MB without a line feed: refused before its line is read, so in
    // the memory of a small input and at once.
    Scratch scratch;
    measured::write_filled(scratch.work() / "in.fa", std::size_t{200} << 20, 'A');
    const measured::run r = measured::run_in(scratch.work(), {FASTA_TO_STDIN_EXE, "in.fa"}, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fasta-to-stdin: in.fa: line 1: text before the first '>' header\n");
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa"}));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's own memory would hide the program's.)
    if (!measured::can_measure_memory()) GTEST_SKIP() << "no " << measured::time_program << " to measure memory";
    EXPECT_LT(r.peak_kib, 32 * 1024);
#endif
}

TEST(BadInput, ErrorPartWayThroughLargeOutputLeavesNoFile) {
    // Enough records to pass the output buffer several times before the
    // bad line, so that the partial output has reached the disk.
    std::string input;
    for (int i = 0; i < 40000; ++i) input += ">r\n" + std::string(100, 'K') + "\n";
    input += ">last\nK9\n";
    Scratch scratch;
    write_file(scratch.work() / "in.fa", input);
    const Result r = scratch.run("in.fa");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "fasta-to-stdin: in.fa: line 80002: column 2: '9' is not a residue letter, '-', '*' or white space\n");
    EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa"}));
}

TEST(BadInput, UnreadableInput) {
    Scratch scratch;
    fs::create_directory(scratch.work() / "folder.fa");
    struct Case {
        const char* args;
        const char* err_start;
    };
    const Case cases[] = {
        {"missing.fa", "fasta-to-stdin: missing.fa: cannot open for reading: "},
        {"folder.fa", "fasta-to-stdin: folder.fa: read error"},
    };
    for (const Case& c : cases) {
        const Result r = scratch.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"folder.fa"}));
    }
}

// ---------------------------------------------------------------------------
// Command line.

const std::string two_records = ">s1\nAC\nDE\n>second\nF\n";
const std::string two_lines = ">s1    ACDE\n>~0001 F\n";
const std::string two_map = map_head + ">s1   \ts1\t4\n>~0001\tsecond\t1\n";

TEST(CommandLine, ReadsStandardInput) {
    for (const char* args : {"", "-"}) {
        Scratch scratch;
        const Result r = scratch.run(args, two_records);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(scratch.work() / "STDIN"), two_lines);
        EXPECT_EQ(read_file(scratch.work() / "names.tsv"), two_map);
    }
}

TEST(CommandLine, ErrorOnStandardInputNamesIt) {
    Scratch scratch;
    const Result r = scratch.run("", "junk\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fasta-to-stdin: standard input: line 1: text before the first '>' header\n");
    EXPECT_TRUE(listing(scratch.work()).empty());
}

TEST(CommandLine, OutputToStandardOutputPutsMapInWorkingFolder) {
    Scratch scratch;
    const Result r = scratch.run("-o -", two_records);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, two_lines);
    EXPECT_EQ(read_file(scratch.work() / "names.tsv"), two_map);
    EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"names.tsv"}));
}

TEST(CommandLine, MapGoesBesideOutputUnlessNamed) {
    Scratch scratch;
    fs::create_directory(scratch.work() / "run");
    EXPECT_EQ(scratch.run("-o run/seqs", two_records).status, 0);
    EXPECT_EQ(read_file(scratch.work() / "run" / "seqs"), two_lines);
    EXPECT_EQ(read_file(scratch.work() / "run" / "names.tsv"), two_map);

    EXPECT_EQ(scratch.run("--output=run/other --map mine.tsv -", two_records).status, 0);
    EXPECT_EQ(read_file(scratch.work() / "run" / "other"), two_lines);
    EXPECT_EQ(read_file(scratch.work() / "mine.tsv"), two_map);

    EXPECT_EQ(scratch.run("-m - -o seqs", two_records).out, two_map);
    EXPECT_EQ(read_file(scratch.work() / "seqs"), two_lines);
    EXPECT_EQ(listing(scratch.work()),
              (std::set<std::string>{"run", "run/seqs", "run/names.tsv", "run/other", "mine.tsv", "seqs"}));
}

TEST(CommandLine, Help) {
    Scratch scratch;
    const Result r = scratch.run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: fasta-to-stdin [-o OUT] [-m MAP] [INPUT]\n", 0), 0u);
    EXPECT_TRUE(listing(scratch.work()).empty());
}

TEST(CommandLine, WrongUseExitsWithStatus2) {
    struct Case {
        const char* args;
        const char* first_line;
    };
    const Case cases[] = {
        {"-x", "fasta-to-stdin: unknown option -x"},
        {"a.fa b.fa", "fasta-to-stdin: more than one input named (a.fa, b.fa)"},
        {"-o", "fasta-to-stdin: option -o needs a value"},
        {"-o - -m -", "fasta-to-stdin: the sequence file and the names map cannot both be standard output"},
        {"-o x -m x", "fasta-to-stdin: the sequence file and the names map cannot both be x"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const Result r = scratch.run(c.args, two_records);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, std::string(c.first_line) + "\nTry 'fasta-to-stdin --help'.\n");
        EXPECT_TRUE(listing(scratch.work()).empty()) << c.args;
    }
}

// ---------------------------------------------------------------------------
// Outputs: never the input, links followed, FIFOs written in place.

TEST(Outputs, InputNamedAsAnOutputIsRefusedAndKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"-o in.fa in.fa", "in.fa"},
        {"-m in.fa in.fa", "in.fa"},
        {"-o hard in.fa", "hard"},
        {"--map=soft in.fa", "soft"},
    };
    for (const auto& [args, output] : cases) {
        Scratch scratch;
        write_file(scratch.work() / "in.fa", two_records);
        fs::create_hard_link(scratch.work() / "in.fa", scratch.work() / "hard");
        fs::create_symlink("in.fa", scratch.work() / "soft");
        const Result r = scratch.run(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "fasta-to-stdin: " + std::string(output) +
                             ": is the same file as the input in.fa; choose another output\n");
        EXPECT_EQ(read_file(scratch.work() / "in.fa"), two_records) << args;
        EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa", "hard", "soft"})) << args;
    }
}

TEST(Outputs, TwoNamesForOneFileAreRefused) {
    Scratch scratch;
    write_file(scratch.work() / "in.fa", two_records);
    const Result r = scratch.run("-o x -m ./x in.fa");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fasta-to-stdin: ./x: is the same file as the sequence file x; choose another names map\n");
    EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa"}));
}

TEST(Outputs, LinkIsFollowedAndStaysALink) {
    Scratch scratch;
    write_file(scratch.work() / "in.fa", two_records);
    fs::create_directory(scratch.work() / "real");
    fs::create_symlink("real/seqs", scratch.work() / "seqs");  // dangling until written
    const Result r = scratch.run("-o seqs in.fa");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(scratch.work() / "seqs"));
    EXPECT_EQ(read_file(scratch.work() / "real" / "seqs"), two_lines);
    EXPECT_EQ(read_file(scratch.work() / "names.tsv"), two_map);
    EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa", "real", "real/seqs", "seqs", "names.tsv"}));
}

TEST(Outputs, FifoIsWrittenInPlace) {
    Scratch scratch;
    write_file(scratch.work() / "in.fa", two_records);
    const fs::path fifo = scratch.work() / "map.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reader = std::async(std::launch::async, [&fifo] { return read_file(fifo); });
    const Result r = scratch.run("-m map.fifo in.fa");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.get(), two_map);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(read_file(scratch.work() / "STDIN"), two_lines);
    EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa", "map.fifo", "STDIN"}));
}

}  // namespace

namespace {

// The sequence file and the names map of one folder are replaced together:
// a kill at any rename of the run, followed by the next run into the folder
// (which first undoes or finds done what the killed one began), leaves both
// files of one run, never one of each.
TEST(Outputs, AKillNeverLeavesOneRunsSequenceFileBesideAnothersMap) {
    if (std::system("strace -f -qq -o /dev/null -e trace=rename true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    const std::string other_records = ">third\nGH\n";
    int killed = 0;
    for (int at = 1; at < 20; ++at) {
        SCOPED_TRACE("kill at rename " + std::to_string(at));
        Scratch scratch;
        write_file(scratch.work() / "old.fa", two_records);
        write_file(scratch.work() / "new.fa", other_records);
        write_file(scratch.work() / "bad.fa", ">a\nA1\n");
        ASSERT_EQ(scratch.run("old.fa").status, 0);
        const std::string old_lines = read_file(scratch.work() / "STDIN");
        const std::string old_map = read_file(scratch.work() / "names.tsv");
        const Result r = scratch.run("new.fa");  // for the new pair's bytes
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string new_lines = read_file(scratch.work() / "STDIN");
        const std::string new_map = read_file(scratch.work() / "names.tsv");
        ASSERT_EQ(scratch.run("old.fa").status, 0);
        const std::string log = (scratch.work() / "../io/strace.log").string();
        // The leak checker of a sanitizer build cannot run under a tracer.
        const std::string kill_at = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -o '" +
                                    log + "' -e trace=rename -e inject=rename:signal=KILL:when=" + std::to_string(at) +
                                    " '" FASTA_TO_STDIN_EXE "' new.fa";
        (void)std::system(("cd '" + scratch.work().string() + "' && " + kill_at + " >/dev/null 2>&1").c_str());
        if (read_file(log).find("killed by SIGKILL") == std::string::npos) break;
        ++killed;
        EXPECT_EQ(scratch.run("bad.fa").status, 1);
        const std::string lines = read_file(scratch.work() / "STDIN");
        const std::string map = read_file(scratch.work() / "names.tsv");
        EXPECT_TRUE((lines == old_lines && map == old_map) || (lines == new_lines && map == new_map));
        for (const std::string& name : listing(scratch.work())) EXPECT_NE(name[0], '.') << name;
    }
    EXPECT_GT(killed, 2);
}

}  // namespace

namespace {

// An interrupt while the input is still being read removes what the run
// had begun to write, both when the two outputs are committed together and
// when each is written under a temporary name of its own, and the run ends
// by the signal.
TEST(Outputs, AnInterruptLeavesNothingBehind) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "STDIN and names.tsv in one folder"},
        {"-o sub/seqs -m map.tsv", "outputs in two folders"},
    };
    for (const auto& [args, label] : cases) {
        SCOPED_TRACE(label);
        Scratch scratch;
        fs::create_directory(scratch.work() / "sub");
        write_file(scratch.work() / "in.fa", two_records);
        // The input comes through a FIFO that the shell keeps open: the tool
        // waits for more with its outputs begun, until the signal comes.
        const std::string command =
            "cd '" + scratch.work().string() + "' && mkfifo ../feed && { '" FASTA_TO_STDIN_EXE "' " +
            std::string(args) +
            " <../feed 2>/dev/null & pid=$!; exec 3>../feed; cat in.fa >&3; "
            "for i in $(seq 100); do find . -mindepth 1 -name '.*' | grep -q . && break; "
            "sleep 0.05; done; kill -TERM $pid; wait $pid; status=$?; rm ../feed; exit $status; }";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 128 + SIGTERM);
        EXPECT_EQ(listing(scratch.work()), (std::set<std::string>{"in.fa", "sub"}));
    }
}

}  // namespace

namespace {

// Outputs in two folders are committed one after the other: an interrupt
// that comes between the two renames waits for the second, so that the
// sequence file and the names map are both of one run. The first rename is
// held up by the tracer, and the signal sent while it is.
TEST(Outputs, AnInterruptBetweenTheTwoCommitsLeavesOneRunsPair) {
    if (std::system("strace -f -qq -o /dev/null -e trace=rename true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    Scratch scratch;
    fs::create_directory(scratch.work() / "sub");
    write_file(scratch.work() / "old.fa", two_records);
    write_file(scratch.work() / "new.fa", ">third\nGH\n");
    const std::string args = " -o sub/seqs -m map.tsv";
    ASSERT_EQ(scratch.run("new.fa" + args).status, 0);
    const std::string new_lines = read_file(scratch.work() / "sub/seqs");
    const std::string new_map = read_file(scratch.work() / "map.tsv");
    ASSERT_EQ(scratch.run("old.fa" + args).status, 0);
    ASSERT_NE(read_file(scratch.work() / "sub/seqs"), new_lines);
    // The leak checker of a sanitizer build cannot run under a tracer.
    const std::string command =
        "cd '" + scratch.work().string() +
        "' && { ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -o /dev/null "
        "-e trace=rename -e inject=rename:delay_exit=1500000:when=1 '" FASTA_TO_STDIN_EXE "' new.fa" +
        args +
        " 2>/dev/null & tracer=$!; "
        "for i in $(seq 200); do cmp -s sub/seqs ../io/new-lines && break; sleep 0.01; done; "
        "cmp -s map.tsv ../io/new-map || echo between > ../io/signalled; "
        "kill -TERM $(pgrep -P $tracer) && wait $tracer; }";
    write_file(scratch.work() / "../io/new-lines", new_lines);
    write_file(scratch.work() / "../io/new-map", new_map);
    (void)std::system(command.c_str());
    // The signal came after the first rename and before the second. The run
    // then ends by it, or at its own end if that comes first.
    ASSERT_EQ(read_file(scratch.work() / "../io/signalled"), "between\n");
    const std::string lines = read_file(scratch.work() / "sub/seqs");
    const std::string map = read_file(scratch.work() / "map.tsv");
    EXPECT_EQ(lines, new_lines);  // the first rename was done when the signal came
    EXPECT_EQ(map, new_map);
}

}  // namespace
