// Sharded runs of the real ts1: a plan, every shard scanned, the merge
// against one scan of the whole input; then the merge's refusals, each a
// way shard folders get damaged or mixed up, and plans with a tampered
// line, each of which must end with one message naming the line, exit
// status 1 and no results, never a crash or a wrong merge.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testingshift1/io/sha256.hpp"
#include "fingerprint.hpp"
#include "run_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace run_support;

const std::string ts1 = "'" TS1_EXE "'";
constexpr int shard_count = 4;

fs::path scratch() { return scratch_in(TS1_SCRATCH); }

// Replaces the text `from` (which must be there) by `to` in a file.
void edit_file(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = read_file(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path << " lacks " << from;
    text.replace(at, from.size(), to);
    write_file(path, text);
}

// Records that make shards hard to get right: each starts with letters the
// encoder does not recognise, so the code carried in decides its first
// windows; identifiers repeat, are missing, or look like generated names,
// so names depend on the records before a shard.
std::string make_fasta(const std::string& example) {
    std::vector<std::string> residues;
    for (const std::string& line : lines_of(example)) residues.push_back(line.substr(7));
    std::string fasta;
    for (int i = 0; i < 400; ++i) {
        std::string id;
        switch (i % 10) {
            case 0:
                id = "";
                break;
            case 1:
                id = "s" + std::to_string(i % 23);
                break;
            case 2:
                id = "~000" + std::to_string(i % 9 + 1);
                break;
            default:
                id = "sp|Q" + std::to_string(10000 + i) + "|LONG_NAME_" + std::to_string(i);
        }
        const std::string seq = std::string(static_cast<std::size_t>(i % 5 + 1), "XBZ"[i % 3]) +
                                residues[static_cast<std::size_t>(i) % residues.size()];
        fasta += ">" + id + " record " + std::to_string(i + 1) + "\n";
        for (std::size_t at = 0; at < seq.size(); at += 60) fasta += seq.substr(at, 60) + "\n";
    }
    return fasta;
}

// The data of the tests, made once per test process in a folder of the
// test's own: the example's weights, a copy with one used value changed and
// one with an unused value changed, in.fa and a copy under another name,
// a plan of each, and, when asked for, every shard of the plan scanned, one
// scan of the whole input, and shard 2 scanned in other ways.
class Sharded {
public:
    static const Sharded& get() {
        static const Sharded data;
        return data;
    }
    fs::path dir;
    std::string fasta;

    fs::path shard(int i) const { return scans().dir / "shards" / std::to_string(i); }
    fs::path whole() const { return scans().dir / "whole"; }
    // Shard 2 scanned with other weights, with weights that differ in an
    // unused value, with --no-profile, and of the other plan.
    fs::path variant(const std::string& name) const { return scans().dir / "variants" / name; }

private:
    Sharded() {
        dir = fresh_folder(fs::path(TS1_SCRATCH) / ("data." + test_name()));
        fs::create_directories(dir / "weights");
        EXPECT_EQ(run_in(dir / "weights", "'" MAKE_EXAMPLE_EXE "' .").status, 0);
        fasta = make_fasta(read_file(dir / "weights/STDIN"));
        write_file(dir / "in.fa", fasta);
        write_file(dir / "copy.fa", fasta);
        fs::copy(dir / "weights", dir / "other-weights", fs::copy_options::recursive);
        fs::copy(dir / "weights", dir / "unused-weights", fs::copy_options::recursive);
        // The first value of Weights1 is used; its last is read but never used.
        const std::string w1 = read_file(dir / "weights/Weights1");
        EXPECT_TRUE(w1.starts_with("-10 ") && w1.ends_with(" 0\n"));
        write_file(dir / "other-weights/Weights1", "-9 " + w1.substr(4));
        write_file(dir / "unused-weights/Weights1", w1.substr(0, w1.size() - 2) + "1\n");
        const std::string n = " -n " + std::to_string(shard_count);
        EXPECT_EQ(run_in(dir, ts1 + " plan in.fa" + n + " -o plan").status, 0);
        EXPECT_EQ(run_in(dir, ts1 + " plan copy.fa" + n + " -o other-plan").status, 0);
    }

    struct scanned {
        fs::path dir;
    };
    const scanned& scans() const {
        static const scanned s = [this] {
            auto scan = [this](const std::string& args, const fs::path& out) {
                const result r = run_in(dir, ts1 + " scan -q -t 2 " + args + " -o " + quoted(out));
                EXPECT_EQ(r.status, 0) << args << ": " << r.err;
            };
            for (int i = 1; i <= shard_count; ++i)
                scan("-w weights --plan plan --shard " + std::to_string(i), dir / "shards" / std::to_string(i));
            scan("-w weights in.fa", dir / "whole");
            scan("-w other-weights --plan plan --shard 2", dir / "variants/other-weights");
            scan("-w unused-weights --plan plan --shard 2", dir / "variants/unused-weights");
            scan("-w weights --no-profile --plan plan --shard 2", dir / "variants/no-profile");
            scan("-w weights --plan other-plan --shard 2", dir / "variants/other-plan");
            return scanned{dir};
        }();
        return s;
    }
};

// The same result files, byte for byte; the manifests (ts1-run.tsv) differ
// by what they record of the runs.
void expect_same_folder(const fs::path& expected, const fs::path& got) {
    ASSERT_EQ(names_in(got), names_in(expected));
    for (const std::string& name : names_in(expected)) {
        if (name == "ts1-run.tsv") continue;
        EXPECT_TRUE(read_file(got / name) == read_file(expected / name)) << name << " differs";
    }
}

// Copies of the plan's shard folders as s1 .. s4 in `dir`.
void copy_shards(const fs::path& dir) {
    for (int i = 1; i <= shard_count; ++i)
        fs::copy(Sharded::get().shard(i), dir / ("s" + std::to_string(i)), fs::copy_options::recursive);
}

void replace_folder(const fs::path& folder, const fs::path& by) {
    fs::remove_all(folder);
    fs::copy(by, folder, fs::copy_options::recursive);
}

const std::string all_shards = "s1 s2 s3 s4";

// ---------------------------------------------------------------------------
// Merges that succeed

TEST(Merge, EqualsOneScanOfTheWholeInput) {
    const Sharded& d = Sharded::get();
    const fs::path dir = scratch();
    copy_shards(dir);
    const result r = run_in(dir, ts1 + " merge " + all_shards + " -o out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_same_folder(d.whole(), dir / "out");
}

TEST(Merge, TakesAShardScoredWithWeightsDifferingOnlyInUnusedValues) {
    // The fingerprint covers the values the network uses, not the files'
    // bytes: such a shard's results are the same.
    const Sharded& d = Sharded::get();
    const fs::path dir = scratch();
    copy_shards(dir);
    replace_folder(dir / "s2", d.variant("unused-weights"));
    const result r = run_in(dir, ts1 + " merge " + all_shards + " -o out");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_folder(d.whole(), dir / "out");
}

TEST(Shard, ManifestNamesThePlanTheWeightsAndEveryFileWithItsDigest) {
    const Sharded& d = Sharded::get();
    const std::vector<std::string> lines = lines_of(read_file(d.shard(3) / "shard.txt"));
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "ts1 shard 2");
    // The plan's id is the SHA-256 of the plan file, as sha256sum shows it.
    EXPECT_EQ(lines[1], "plan " + ts1::io::sha256_hex(read_file(d.dir / "plan")));
    EXPECT_EQ(lines[2].substr(0, 8), "weights ");
    EXPECT_EQ(lines[2], lines_of(read_file(d.shard(1) / "shard.txt"))[2]);
    EXPECT_NE(lines[2], lines_of(read_file(d.variant("other-weights") / "shard.txt"))[2]);
    EXPECT_EQ(lines[2], lines_of(read_file(d.variant("unused-weights") / "shard.txt"))[2]);
    EXPECT_EQ(lines[3], "shard 3 4");
    std::vector<std::string> listed;
    for (std::size_t i = 8; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string key, name, size, digest;
        in >> key >> name >> size >> digest;
        EXPECT_EQ(key, "file");
        const std::string bytes = read_file(d.shard(3) / name);
        EXPECT_EQ(size, std::to_string(bytes.size())) << name;
        EXPECT_EQ(digest, ts1::io::sha256_hex(bytes)) << name;
        listed.push_back(name);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"Tempor.dat", "TestingResult.dat", "STDOUT", "names.tsv",
                                                "sequences.tsv", "hits.tsv", "hits.gff3"}));
}

TEST(Shard, NeverReplacesItsPlan) {
    // The plan is an input of the shard's scan: under a result's name in the
    // shard folder it stops the scan, --force or not, as an ordinary scan's
    // input does.
    const Sharded& d = Sharded::get();
    const fs::path dir = scratch();
    const std::string plan = read_file(d.dir / "plan");
    for (const std::string name : {"hits.tsv", "shard.txt"}) {
        fs::create_directories(dir / "out");
        write_file(dir / "out" / name, plan);
        const result r = run_in(d.dir, ts1 + " scan -q -w weights --force --plan " + quoted(dir / "out" / name) +
                                           " --shard 1 -o " + quoted(dir / "out"));
        EXPECT_EQ(r.status, 1) << name;
        const std::string path = (dir / "out" / name).string();
        EXPECT_EQ(r.err, "ts1 scan: " + path + ": is the input " + path +
                             " of this run and has a result's name; choose another results folder\n");
        EXPECT_TRUE(read_file(dir / "out" / name) == plan) << name;
        EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{name});
        fs::remove_all(dir / "out");
    }
}

TEST(Fingerprint, IsTheSha256OfTheKeptValuesLittleEndianWeights1First) {
    ts1::weights wt;
    wt.w = {1.0f, -2.5f};
    wt.w2 = {-0.0f};
    const std::string bytes("\x00\x00\x80\x3f\x00\x00\x20\xc0\x00\x00\x00\x80", 12);
    EXPECT_EQ(ts1_cli::weights_fingerprint(wt), ts1::io::sha256_hex(bytes));
    // The sign of a zero is part of the value.
    wt.w2 = {0.0f};
    EXPECT_NE(ts1_cli::weights_fingerprint(wt), ts1::io::sha256_hex(bytes));
}

// ---------------------------------------------------------------------------
// Merges that are refused: one line naming the shard and the reason, exit
// status 1, and the results folder as it was (or not made at all).

struct refusal_case {
    const char* label;
    std::string dirs;                             // the shard folders given, in order
    std::function<void(const fs::path&)> damage;  // done to the copies s1 .. s4 in the test's folder
    std::string message;                          // what standard error holds
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

void no_damage(const fs::path&) {}

const refusal_case refusal_cases[] = {
    {"other_weights", all_shards,
     [](const fs::path& d) { replace_folder(d / "s2", Sharded::get().variant("other-weights")); },
     "ts1 merge: s2: scored with other weights (fingerprint "},
    {"another_plan", all_shards,
     [](const fs::path& d) { replace_folder(d / "s2", Sharded::get().variant("other-plan")); },
     "ts1 merge: s2: a shard of another plan ("},
    {"other_options", all_shards,
     [](const fs::path& d) { replace_folder(d / "s2", Sharded::get().variant("no-profile")); },
     "ts1 merge: s2: holds other files than s1"},
    {"profile_cut_short", all_shards, [](const fs::path& d) { fs::resize_file(d / "s2/STDOUT", 1000); },
     "ts1 merge: s2/STDOUT: holds 1000 bytes, not the "},
    {"table_taken_from_another_shard", all_shards,
     [](const fs::path& d) {
         fs::copy_file(d / "s1/hits.gff3", d / "s2/hits.gff3", fs::copy_options::overwrite_existing);
     },
     "ts1 merge: s2/hits.gff3: holds "},
    {"table_changed_in_place", all_shards,
     [](const fs::path& d) {
         std::string t = read_file(d / "s3/hits.tsv");
         t[t.size() / 2] = t[t.size() / 2] == '1' ? '2' : '1';
         write_file(d / "s3/hits.tsv", t);
     },
     "ts1 merge: s3/hits.tsv: its SHA-256 is not the one shard.txt lists"},
    {"scan_table_total_changed", all_shards,
     [](const fs::path& d) {
         // The last digit of the first line's running total: still a scan table.
         std::string t = read_file(d / "s2/Tempor.dat");
         const std::size_t at = t.find('\n') - 1;
         t[at] = t[at] == '9' ? '8' : '9';
         write_file(d / "s2/Tempor.dat", t);
     },
     "ts1 merge: s2/Tempor.dat: its SHA-256 is not the one shard.txt lists"},
    {"stale_manifest_beside_a_scan", all_shards,
     [](const fs::path& d) {
         // An ordinary scan's files over a shard's, its shard.txt left
         // beside them (as an earlier version's scan left it).
         for (const auto& e : fs::directory_iterator(Sharded::get().whole()))
             fs::copy_file(e.path(), d / "s1" / e.path().filename(), fs::copy_options::overwrite_existing);
     },
     "ts1 merge: s1/Tempor.dat: holds "},
    {"manifest_of_another_shard", all_shards,
     [](const fs::path& d) {
         fs::copy_file(d / "s3/shard.txt", d / "s2/shard.txt", fs::copy_options::overwrite_existing);
     },
     "ts1 merge: s3: shard 3 is given twice (also as s2)"},
    {"manifest_totals_edited", all_shards,
     [](const fs::path& d) {
         const std::string t = read_file(d / "s2/shard.txt");
         const std::size_t from = t.find("\ntotals ") + 8;
         const std::size_t to = t.find(' ', from);
         edit_file(d / "s2/shard.txt", "\ntotals " + t.substr(from, to - from) + " ",
                   "\ntotals " + std::to_string(std::stoi(t.substr(from, to - from)) - 1) + " ");
     },
     "ts1 merge: s2/TestingResult.dat: does not end with the summary of the shard's manifest"},
    {"manifest_code_out_of_range", all_shards,
     [](const fs::path& d) {
         std::vector<std::string> lines = lines_of(read_file(d / "s2/shard.txt"));
         lines[5] = "code 25 3";
         std::string t;
         for (const std::string& l : lines) t += l + "\n";
         write_file(d / "s2/shard.txt", t);
     },
     "ts1 merge: s2/shard.txt: line 6: expected an encoder code from 0 to 20, not '25'"},
    {"manifest_lacks_a_file", all_shards,
     [](const fs::path& d) {
         const std::string t = read_file(d / "s2/shard.txt");
         const std::size_t from = t.find("file STDOUT ");
         edit_file(d / "s2/shard.txt", t.substr(from, t.find('\n', from) + 1 - from), "");
     },
     "ts1 merge: s2/shard.txt: lists no STDOUT"},
    {"file_removed", all_shards, [](const fs::path& d) { fs::remove(d / "s2/names.tsv"); },
     "ts1 merge: s2/names.tsv: cannot read"},
    {"unfinished_commit", all_shards, [](const fs::path& d) { write_file(d / "s3/.ts1-journal", ""); },
     "ts1 merge: s3: holds an unfinished commit; run the shard scan again"},
    {"no_manifest", all_shards, [](const fs::path& d) { fs::remove(d / "s2/shard.txt"); },
     "ts1 merge: s2: no shard.txt, so no finished shard"},
    {"last_shard_given_twice", "s1 s2 s3 s4 s4", no_damage, "ts1 merge: s4: shard 4 is given twice (also as s4)"},
    {"shard_given_twice", "s1 s2 s2 s3 s4", no_damage, "ts1 merge: s2: shard 2 is given twice (also as s2)"},
    {"copy_given_with_its_original", "s1 s2 copy s3 s4",
     [](const fs::path& d) { fs::copy(d / "s2", d / "copy", fs::copy_options::recursive); },
     "ts1 merge: copy: shard 2 is given twice (also as s2)"},
    {"shard_missing", "s1 s2 s4", no_damage, "ts1 merge: shard 3 of 4 is missing: s4 holds shard 4"},
    {"last_shard_missing", "s1 s2 s3", no_damage, "ts1 merge: shard 4 of 4 is missing"},
    {"out_of_order", "s1 s3 s2 s4", no_damage, "ts1 merge: s3: shard 3 given out of order, where shard 2 belongs"},
};

class MergeRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(MergeRefusal, NamesTheShardAndWritesNothing) {
    const refusal_case& c = GetParam();
    const fs::path dir = scratch();
    copy_shards(dir);
    // The earlier results: a merge of the shards before the damage.
    ASSERT_EQ(run_in(dir, ts1 + " merge s1 s2 s3 s4 -o out").status, 0);
    std::vector<std::pair<std::string, std::string>> earlier;
    for (const std::string& f : names_in(dir / "out")) earlier.emplace_back(f, read_file(dir / "out" / f));
    c.damage(dir);

    const result r = run_in(dir, ts1 + " merge " + c.dirs + " -o out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::pair<std::string, std::string>> now;
    for (const std::string& f : names_in(dir / "out")) now.emplace_back(f, read_file(dir / "out" / f));
    EXPECT_TRUE(now == earlier);

    // A results folder that did not exist is not made.
    const result fresh = run_in(dir, ts1 + " merge " + c.dirs + " -o fresh");
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.err, r.err);
    EXPECT_FALSE(fs::exists(dir / "fresh"));
}

INSTANTIATE_TEST_SUITE_P(DamagedShards, MergeRefusal, testing::ValuesIn(refusal_cases),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// ---------------------------------------------------------------------------
// Plans with a tampered line: "PLAN: line N: ...", exit status 1, no results

// The plan as lines, and its fields: the plan's shard I is on line 6 + I
// (after the head, whole, records, inputs, the one input and shards), its
// words "shard NUMBER FIRST LAST INPUT OFFSET CODE NEXT_NAME >ID NAME...".
using plan_lines = std::vector<std::string>;
enum field { number = 1, first, last, input, offset, code, next_name, first_id };
constexpr std::size_t shard_line(int shard) { return 6 + static_cast<std::size_t>(shard); }

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

std::string get(const plan_lines& p, std::size_t line, int f) {
    return words(p[line - 1])[static_cast<std::size_t>(f)];
}

void set(plan_lines& p, std::size_t line, int f, const std::string& value) {
    std::vector<std::string> w = words(p[line - 1]);
    w[static_cast<std::size_t>(f)] = value;
    std::string joined;
    for (const std::string& s : w) joined += (joined.empty() ? "" : " ") + s;
    p[line - 1] = joined;
}

std::uint64_t offset_of(const plan_lines& p, int shard) { return std::stoull(get(p, shard_line(shard), offset)); }

// The byte offset of the header after the one at `at` in the input.
std::uint64_t next_header(std::uint64_t at) { return Sharded::get().fasta.find("\n>", at) + 1; }

std::string identifier_at(std::uint64_t at) {
    const std::string& f = Sharded::get().fasta;
    return f.substr(at + 1, f.find_first_of(" \n", at) - at - 1);
}

struct plan_case {
    const char* label;
    int shard;                              // the shard scanned
    std::function<void(plan_lines&)> edit;  // of the plan's lines
    std::string message;                    // how the message starts after "PLAN: "
    std::string also = "";                  // what else it holds
};

void PrintTo(const plan_case& c, std::ostream* os) { *os << c.label; }

const std::string s2 = "line " + std::to_string(shard_line(2)) + ": ";

const plan_case plan_cases[] = {
    {"code_25", 2, [](plan_lines& p) { set(p, shard_line(2), code, "25"); },
     s2 + "expected an encoder code from 0 to 20, not '25'"},
    {"code_21", 2, [](plan_lines& p) { set(p, shard_line(2), code, "21"); },
     s2 + "expected an encoder code from 0 to 20, not '21'"},
    {"code_int_max", 2, [](plan_lines& p) { set(p, shard_line(2), code, "2147483647"); },
     s2 + "expected an encoder code from 0 to 20, not '2147483647'"},
    {"code_past_int", 2, [](plan_lines& p) { set(p, shard_line(2), code, "2147483648"); },
     s2 + "expected an encoder code from 0 to 20"},
    {"code_negative", 2, [](plan_lines& p) { set(p, shard_line(2), code, "-1"); },
     s2 + "expected an encoder code from 0 to 20, not '-1'"},
    {"shard_1_entered_with_a_code", 1, [](plan_lines& p) { set(p, shard_line(1), code, "5"); },
     "line 7: shard 1 must start in input 0 with code 0, name number 1 and no earlier names"},
    {"next_name_negative", 2, [](plan_lines& p) { set(p, shard_line(2), next_name, "-5"); },
     s2 + "expected a next name number from 1 to 14776336, not '-5'"},
    {"next_name_zero", 2, [](plan_lines& p) { set(p, shard_line(2), next_name, "0"); },
     s2 + "expected a next name number from 1 to 14776336, not '0'"},
    {"next_name_past_the_table", 2, [](plan_lines& p) { set(p, shard_line(2), next_name, "14776337"); },
     s2 + "expected a next name number from 1 to 14776336, not '14776337'"},
    {"next_name_going_back", 3,
     [](plan_lines& p) { set(p, shard_line(3), next_name, get(p, shard_line(2), next_name) == "1" ? "0" : "1"); },
     "line 9: expected a next name number from "},
    {"taken_name_too_long", 2, [](plan_lines& p) { p[shard_line(2) - 1] += " toolong"; },
     s2 + "'toolong' is no record name"},
    {"input_index_is_the_count", 2, [](plan_lines& p) { set(p, shard_line(2), input, "1"); },
     s2 + "expected an input index from 0 to 0, not '1'"},
    {"input_index_negative", 2, [](plan_lines& p) { set(p, shard_line(2), input, "-1"); },
     s2 + "expected an input index from 0 to 0, not '-1'"},
    {"offset_past_the_end", 2,
     [](plan_lines& p) { set(p, shard_line(2), offset, std::to_string(Sharded::get().fasta.size() + 1)); },
     s2 + "expected a byte offset from 0 to "},
    {"offset_at_the_end", 4,
     [](plan_lines& p) { set(p, shard_line(4), offset, std::to_string(Sharded::get().fasta.size())); },
     "line 10: shard 4: byte ", " of in.fa is at or past the end of its text"},
    {"offset_into_a_header", 2,
     [](plan_lines& p) { set(p, shard_line(2), offset, std::to_string(offset_of(p, 2) + 1)); }, s2 + "shard 2: byte ",
     " of in.fa is not the start of a '>' header line"},
    {"offset_to_a_residue_line", 2,
     [](plan_lines& p) {
         set(p, shard_line(2), offset, std::to_string(Sharded::get().fasta.find('\n', offset_of(p, 2)) + 1));
     },
     s2 + "shard 2: byte ", " of in.fa is not the start of a '>' header line"},
    {"offset_moved_to_another_record", 2,
     [](plan_lines& p) { set(p, shard_line(2), offset, std::to_string(next_header(offset_of(p, 2)))); },
     s2 + "shard 2: the record at byte ", " as the plan has it"},
    {"offset_and_identifier_moved_to_another_record", 2,
     [](plan_lines& p) {
         const std::uint64_t to = next_header(next_header(offset_of(p, 2)));
         set(p, shard_line(2), offset, std::to_string(to));
         set(p, shard_line(2), first_id, ">" + identifier_at(to));
     },
     s2 + "shard 2: after its last record, ", ", the first record of shard 3"},
    {"offset_before_the_shard_before", 3,
     [](plan_lines& p) { set(p, shard_line(3), offset, get(p, shard_line(2), offset)); },
     "line 9: shard 3 must start after the start of the shard before it"},
    {"identifier_wrong", 2, [](plan_lines& p) { set(p, shard_line(2), first_id, ">nothere"); },
     s2 + "shard 2: the record at byte ", ", not 'nothere' as the plan has it"},
    {"identifier_missing", 2, [](plan_lines& p) { set(p, shard_line(2), first_id, "-"); },
     s2 + "shard 2 starts at record ", " but names no first record"},
    {"identifier_bad_escape", 2, [](plan_lines& p) { set(p, shard_line(2), first_id, ">a%G0"); },
     s2 + "'>a%G0': a '%' must be followed by two hexadecimal digits"},
    {"identifier_without_mark", 2, [](plan_lines& p) { set(p, shard_line(2), first_id, "abc"); },
     s2 + "expected the first record's identifier after a '>', or '-' for none, not 'abc'"},
    {"shard_number_out_of_order", 2, [](plan_lines& p) { set(p, shard_line(2), number, "3"); },
     s2 + "expected shard 2, not '3'"},
    {"first_record_not_following", 3,
     [](plan_lines& p) { set(p, shard_line(3), first, std::to_string(std::stoll(get(p, shard_line(3), first)) + 1)); },
     "line 9: shard 3 must start at record "},
    {"last_record_before_first", 2,
     [](plan_lines& p) { set(p, shard_line(2), last, std::to_string(std::stoll(get(p, shard_line(2), first)) - 2)); },
     s2 + "expected a last record from "},
    {"last_record_past_the_run", 4, [](plan_lines& p) { set(p, shard_line(4), last, "401"); },
     "line 10: expected a last record from "},
    {"record_count_changed", 1, [](plan_lines& p) { p[2] = "records 401"; },
     "line 10: the shards end at record 400, not at the 401 records the plan counts"},
    {"record_count_zero", 1, [](plan_lines& p) { p[2] = "records 0"; }, "line 3: expected a record count from 1 to "},
    {"input_count_zero", 1, [](plan_lines& p) { p[3] = "inputs 0"; }, "line 4: expected an input count from 1 to 400"},
    {"input_count_too_high", 1, [](plan_lines& p) { p[3] = "inputs 2"; },
     "line 6: expected a 'input' line, not 'shards'"},
    {"shard_count_zero", 1, [](plan_lines& p) { p[5] = "shards 0"; },
     "line 6: expected a shard count from 1 to 100000, not '0'"},
    {"shard_count_past_int", 1, [](plan_lines& p) { p[5] = "shards 4294967297"; },
     "line 6: expected a shard count from 1 to 100000, not '4294967297'"},
    {"shard_count_too_high", 1, [](plan_lines& p) { p[5] = "shards 5"; },
     "line 11: expected a 'shard' line, not the end of the file"},
    {"shard_count_too_low", 1, [](plan_lines& p) { p[5] = "shards 3"; }, "line 9: the shards end at record "},
    {"whole_neither_yes_nor_no", 1, [](plan_lines& p) { p[1] = "whole maybe"; },
     "line 2: expected yes or no, not 'maybe'"},
    {"word_after_a_count", 1, [](plan_lines& p) { p[2] += " 7"; }, "line 3: unexpected '7' at the end of the line"},
    {"other_version", 1, [](plan_lines& p) { p[0] = "ts1 plan 1"; },
     "line 1: expected 'ts1 plan 2', not 'ts1 plan 1': no file of this format and version"},
};

class TamperedPlan : public testing::TestWithParam<plan_case> {};

TEST_P(TamperedPlan, IsRefusedNamingTheLine) {
    const plan_case& c = GetParam();
    const Sharded& d = Sharded::get();
    const fs::path dir = scratch();
    plan_lines p = lines_of(read_file(d.dir / "plan"));
    ASSERT_EQ(p.size(), shard_line(shard_count));
    const plan_lines before = p;
    c.edit(p);
    ASSERT_NE(p, before);
    std::string text;
    for (const std::string& l : p) text += l + "\n";
    write_file(dir / "bad", text);

    const result r = run_in(d.dir, ts1 + " scan -q -w weights --plan " + quoted(dir / "bad") + " --shard " +
                                       std::to_string(c.shard) + " -o " + quoted(dir / "out"));
    EXPECT_EQ(r.status, 1);
    const std::string expected = "ts1 scan: " + (dir / "bad").string() + ": " + c.message;
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.also), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // No result is kept; only a shard that reads past its end finds out
    // after its folder is made.
    EXPECT_TRUE(!fs::exists(dir / "out") || names_in(dir / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, TamperedPlan, testing::ValuesIn(plan_cases),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(Plan, UnreadablePlanSaysWhy) {
    const Sharded& d = Sharded::get();
    const fs::path dir = scratch();
    const result missing = run_in(d.dir, ts1 + " scan -q --plan nodir/plan --shard 1 -o " + quoted(dir / "out"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "ts1 scan: nodir/plan: cannot open the plan for reading: No such file or directory\n");
    const result folder = run_in(d.dir, ts1 + " scan -q --plan weights --shard 1 -o " + quoted(dir / "out"));
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "ts1 scan: weights: cannot read the plan: Is a directory\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Plan, IdentifiersOfAnyBytesStartShards) {
    // Four records of equal size, so that each starts a shard: no
    // identifier, "-", one with '%' and one with a control byte.
    const fs::path dir = scratch();
    const Sharded& d = Sharded::get();
    const std::string residues = "XXACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWYACDEFGHIKLM";
    std::string fasta;
    for (const std::string& id : {std::string(""), std::string("-"), std::string("a%b"), std::string("x\x01y")})
        fasta += ">" + id + " " + std::string(8 - id.size(), 'd') + "\n" + residues + "\n";
    write_file(dir / "odd.fa", fasta);
    ASSERT_EQ(run_in(dir, ts1 + " plan odd.fa -n 4 -o plan").status, 0);
    const plan_lines p = lines_of(read_file(dir / "plan"));
    ASSERT_EQ(p.size(), shard_line(4));
    const std::vector<std::string> ids = {">", ">-", ">a%25b", ">x%01y"};
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(get(p, shard_line(i), first_id), ids[static_cast<std::size_t>(i - 1)]);

    const std::string w = " -w " + quoted(d.dir / "weights");
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        const result r = run_in(dir, ts1 + " scan -q" + w + " --plan plan --shard " + n + " -o s" + n);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(run_in(dir, ts1 + " merge s1 s2 s3 s4 -o merged").status, 0);
    ASSERT_EQ(run_in(dir, ts1 + " scan -q" + w + " odd.fa -o whole").status, 0);
    expect_same_folder(dir / "whole", dir / "merged");
}

}  // namespace
