// How ts1 plan reads its inputs, run as the real program: every shard
// starts at a header whatever the lines' lengths and the reads' pieces, and
// a compressed input gets the same plan every time;
// a one-line record costs time in proportion to its length and no memory
// of its size; text that is no FASTA is refused at its first byte, and
// other bad FASTA as the scan refuses it; and damaged or cut compressed
// input is named as such.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../measured_run.hpp"
#include "../scratch_folder.hpp"
#include "gzip_files.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

fs::path scratch() { return scratch_folder::fresh_folder(fs::path(TS1_SCRATCH) / scratch_folder::test_name()); }

measured::run plan(const fs::path& dir, const std::string& input, int shards,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return measured::run_in(dir, {TS1_EXE, "plan", input, "-n", std::to_string(shards), "-o", "plan.txt"}, limit);
}

struct shard_line {
    long long first = 0, last = 0;
    std::size_t offset = 0;
};

// The shard lines of a plan, and its record count.
std::vector<shard_line> shards_of(const std::string& plan_text, long long& records) {
    std::vector<shard_line> shards;
    std::istringstream in(plan_text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "records") words >> records;
        if (key != "shard") continue;
        shard_line s;
        std::size_t input = 0;
        int number = 0;
        words >> number >> s.first >> s.last >> input >> s.offset;
        shards.push_back(s);
    }
    return shards;
}

// Records of varied sizes, some with lines longer than the planner's reads
// (a MiB), so that headers and line ends fall on every side of a read's end.
std::string mixed_text(const std::string& line_end) {
    std::string text = "\xEF\xBB\xBF" + line_end + "  " + line_end;
    unsigned v = 7;
    for (int i = 0; i < 60; ++i) {
        v = v * 1103515245u + 12345u;
        const std::size_t length = i % 7 == 3 ? (std::size_t{1} << 20) + v % 100000 : 1 + v % 5000;
        text += ">r" + std::to_string(i) + " record " + std::to_string(i) + line_end;
        text += std::string(length, "ACDEFGHIKL"[v % 10]) + line_end;
        if (i % 5 == 0) text += line_end;
    }
    return text + ">last" + line_end + "MKV";  // no line end after the last line
}

TEST(Plan, ShardsStartAtHeaders) {
    const fs::path dir = scratch();
    for (const std::string line_end : {"\n", "\r\n"}) {
        const std::string text = mixed_text(line_end);
        const std::size_t headers = static_cast<std::size_t>(std::count(text.begin(), text.end(), '>'));
        const struct {
            const char* name;
            std::string bytes;
        } inputs[] = {
            {"plain.fa", text},
            {"plain.fa.gz", gzip_files::gzip_of(text)},
            {"plain.bgz", gzip_files::bgzf_of(text).bytes},
        };
        for (const auto& in : inputs) {
            write_file(dir / in.name, in.bytes);
            const measured::run r = plan(dir, in.name, 17);
            ASSERT_EQ(r.status, 0) << in.name << ": " << r.err;
            long long records = 0;
            const std::vector<shard_line> shards = shards_of(read_file(dir / "plan.txt"), records);
            EXPECT_EQ(records, static_cast<long long>(headers)) << in.name;
            ASSERT_EQ(shards.size(), 17u) << in.name;
            long long next = 1;
            for (const shard_line& s : shards) {
                EXPECT_EQ(s.first, next) << in.name;
                next = s.last + 1;
                if (s.last < s.first) continue;  // an empty shard
                ASSERT_LT(s.offset, text.size()) << in.name;
                EXPECT_EQ(text[s.offset], '>') << in.name << " at " << s.offset;
                EXPECT_EQ(text[s.offset - 1], '\n') << in.name << " at " << s.offset;
            }
            EXPECT_EQ(next, records + 1) << in.name;
        }
    }
}

TEST(Plan, OfCompressedInputIsTheSameEveryTime) {
    // The position of a header in compressed input is that of the text read
    // so far, not of the compressed bytes the decompressing thread has taken
    // by then, which run ahead by a varying amount (by megabytes at the start).
    const fs::path dir = scratch();
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += ">r" + std::to_string(i) + "\n" + std::string(100 + i % 300, "ACDEFGHIKL"[i % 10]) + "\n";
    write_file(dir / "in.fa.gz", gzip_files::gzip_of(text, 1));
    std::string first;
    for (int run = 0; run < 3; ++run) {
        const measured::run r = plan(dir, "in.fa.gz", 7);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string plan_text = read_file(dir / "plan.txt");
        if (run == 0) first = plan_text;
        EXPECT_EQ(plan_text, first) << "run " << run + 1;
    }
    long long records = 0;
    for (const shard_line& s : shards_of(first, records)) EXPECT_GT(s.last, s.first) << first;
}

TEST(Plan, OneLineRecordTakesTimeInProportionToItsLength) {
    // 16 and 256 MiB of residues in one line each: planning the longer must
    // cost no more than about 16 times the shorter (a search of the whole
    // line once for every read would make it 256), and no memory of its size.
    const fs::path dir = scratch();
    const auto write_record = [&](const std::string& name, std::size_t mib) {
        std::ofstream out(dir / name, std::ios::binary);
        out << ">one\n";
        const std::string block(std::size_t{1} << 20, 'L');
        for (std::size_t i = 0; i < mib; ++i) out << block;
        out << "\n>two\nMKV\n";
    };
    write_record("short.fa", 16);
    write_record("long.fa", 256);
    // The fastest of three runs of each, against a busy machine's noise.
    const auto fastest = [&](const std::string& name) {
        double best = 1e9;
        long peak = 0;
        for (int i = 0; i < 3; ++i) {
            const measured::run r = plan(dir, name, 2);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(r.killed);
            best = std::min(best, r.seconds);
            peak = std::max(peak, r.peak_kib);
        }
        return std::make_pair(best, peak);
    };
    const auto [short_seconds, short_peak] = fastest("short.fa");
    const auto [long_seconds, long_peak] = fastest("long.fa");
    EXPECT_LT(long_seconds, 2 * 16 * short_seconds + 0.5) << short_seconds << " s for 16 MiB";
    long long records = 0;
    const std::vector<shard_line> shards = shards_of(read_file(dir / "plan.txt"), records);
    EXPECT_EQ(records, 2);
    ASSERT_EQ(shards.size(), 2u);
    EXPECT_EQ(shards[1].offset, (std::size_t{256} << 20) + 6);  // ">one\n", the residues, "\n"
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's own memory would hide the program's.)
    if (!measured::can_measure_memory()) GTEST_SKIP() << "no " << measured::time_program << " to measure memory";
    EXPECT_LT(long_peak, 32 * 1024) << short_peak << " KiB for 16 MiB";
#endif
}

TEST(Plan, TextThatIsNoFastaIsRefusedAtItsFirstByte) {
    const fs::path dir = scratch();
    measured::write_filled(dir / "letters.txt", std::size_t{200} << 20, 'A');
    const measured::run r = plan(dir, "letters.txt", 4, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ts1 plan: letters.txt: line 1: text before the first '>' header\n");
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_FALSE(fs::exists(dir / "plan.txt"));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!measured::can_measure_memory()) GTEST_SKIP() << "no " << measured::time_program << " to measure memory";
    EXPECT_LT(r.peak_kib, 32 * 1024);
#endif
}

// The plan reads its inputs with the scan's FASTA reader: what the scan
// would refuse, the plan refuses first, in the same words, also where the
// fault lies in a line longer than the reader's buffer.
TEST(Plan, RefusesBadFastaAsTheScanDoes) {
    struct fasta_case {
        const char* label;
        std::string text;
        std::string message;  // after "ts1 plan: in.fa: "
    };
    const std::size_t long_line = std::size_t{3} << 20;
    const fasta_case cases[] = {
        {"a digit in a sequence line", ">a\nMK1V\n",
         "line 2: column 3: '1' is not a residue letter, '-', '*' or white space"},
        {"a digit past the reader's buffer", ">a\nMK\n>b\n" + std::string(long_line, 'A') + "1\n",
         "line 4: column " + std::to_string(long_line + 1) + ": '1' is not a residue letter, '-', '*' or white space"},
        {"a record without residues", ">a\nMK\n>b\n-*\n>c\nW\n", "line 3: record 2 ('b') has no residues"},
        {"no record", "\n \r\n", "no '>' header, so there is no record to write"},
    };
    const fs::path dir = scratch();
    for (const fasta_case& c : cases) {
        write_file(dir / "in.fa", c.text);
        const measured::run r = plan(dir, "in.fa", 2);
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_EQ(r.err, "ts1 plan: in.fa: " + c.message + "\n") << c.label;
        EXPECT_FALSE(fs::exists(dir / "plan.txt")) << c.label;
    }
}

struct bad_input {
    const char* label;
    std::string bytes;
    std::string message;  // standard error after "ts1 plan: INPUT: "
};

std::vector<bad_input> bad_inputs() {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += ">r" + std::to_string(i) + "\n" + std::string(2000, 'K') + "\n";
    const gzip_files::bgzf_file bgz = gzip_files::bgzf_of(text);
    // Stored deflate blocks hold the text as it is: a changed first byte
    // makes text that is no FASTA, and shows in the check sum only at the
    // member's end.
    std::string stored = gzip_files::gzip_of(text, 0);
    stored[stored.find(">r0\n")] = 'x';
    return {
        {"bgzip_cut_after_a_block", bgz.bytes.substr(0, bgz.ends[2]),
         "truncated: the bgzip end-of-file block is missing"},
        {"bgzip_without_its_end_of_file_block", bgz.bytes.substr(0, bgz.ends[bgz.ends.size() - 2]),
         "truncated: the bgzip end-of-file block is missing"},
        {"damage_that_makes_text_before_the_first_header", stored,
         "damaged gzip data at byte " + std::to_string(stored.size() - 4) + ": incorrect data check"},
        {"gzip_with_trailing_garbage", gzip_files::gzip_of(text) + "junk",
         "trailing garbage at byte " + std::to_string(gzip_files::gzip_of(text).size()) + " after the gzip data"},
    };
}

void PrintTo(const bad_input& c, std::ostream* os) { *os << c.label; }

class BadPlanInput : public testing::TestWithParam<bad_input> {};

TEST_P(BadPlanInput, IsNamedAndWritesNoPlan) {
    const bad_input& c = GetParam();
    const fs::path dir = scratch();
    write_file(dir / "in.gz", c.bytes);
    const measured::run r = plan(dir, "in.gz", 3);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ts1 plan: in.gz: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir / "plan.txt"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadPlanInput, testing::ValuesIn(bad_inputs()),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
