// Whole runs of the real ts1 in scratch folders. The legacy files are
// compared byte for byte with the two-step way (fasta-to-stdin, then
// testingShift1, in one folder) on the same proteins, given plain, gzip,
// bgzip and on standard input, at one and several threads; the tables are
// checked against the scan table and the report as report-html reads them;
// the GFF3 goes through genometools' validator; and failing runs must leave
// the earlier results of the folder as they were. The tests that need bgzip
// or gt skip when it is missing.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../measured_run.hpp"
#include "../optional_program.hpp"
#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/report/field_parse.hpp"
#include "testingshift1/report/run_files.hpp"
#include "run_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace run_support;
using optional_program::missing;

const optional_program::program bgzip{"bgzip", BGZIP_EXE, "tabix"};
const optional_program::program gt{"gt", GT_EXE, "genometools"};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

const std::string ts1 = "'" TS1_EXE "'";
const std::vector<std::string> legacy_files = {"Tempor.dat", "TestingResult.dat", "STDOUT", "names.tsv"};

// A scratch folder per test.
fs::path scratch() { return scratch_in(TS1_SCRATCH); }

// The data every test reads: the example's weights, proteins.fa made from
// the example's sequences (many copies under long identifiers, so that
// names are generated, in lines of varied width with gaps and stops) and
// random ones (with unrecognised letters and lower case), one record of
// 6,000 residues and one without identifier; its gzip and (where bgzip is
// installed) bgzip forms; and
// the two-step way's files in `two-step`. Made once per test process (the
// tests may run side by side), in a folder of the test's own.
class Data {
public:
    static const Data& get() {
        static const Data data;
        return data;
    }
    fs::path dir, weights, two_step;
    std::string fasta;
    int records = 0;

private:
    Data() {
        dir = fresh_folder(fs::path(TS1_SCRATCH) / ("data." + test_name()));
        weights = dir / "weights";
        two_step = dir / "two-step";
        fs::create_directories(weights);
        fs::create_directories(two_step);
        EXPECT_EQ(run_in(weights, "'" MAKE_EXAMPLE_EXE "' .").status, 0);
        make_fasta(read_file(weights / "STDIN"));
        write_file(dir / "proteins.fa", fasta);
        EXPECT_EQ(run_in(dir, "'" GZIP_EXE "' -c proteins.fa > proteins.fa.gz").status, 0);
        if (missing(bgzip).empty()) {
            EXPECT_EQ(run_in(dir, "'" BGZIP_EXE "' -c proteins.fa > proteins.bgz").status, 0);
        }
        for (const char* w : {"Weights1", "Weights2"}) fs::copy_file(weights / w, two_step / w);
        EXPECT_EQ(run_in(two_step, "'" FASTA_TO_STDIN_EXE "' ../proteins.fa").status, 0);
        EXPECT_EQ(run_in(two_step, "'" TESTINGSHIFT1_EXE "' > /dev/null").status, 0);
    }

    void add(const std::string& header, const std::string& residues, std::size_t width) {
        fasta += ">" + header + "\n";
        for (std::size_t i = 0; i < residues.size(); i += width) fasta += residues.substr(i, width) + "\n";
        ++records;
    }

    void make_fasta(const std::string& example) {
        std::vector<std::pair<std::string, std::string>> seqs;  // name, residues
        for (const std::string& line : lines_of(example)) {
            std::string name = line.substr(1, 5);
            name.erase(name.find_last_not_of(' ') + 1);
            seqs.emplace_back(name, line.substr(7));
        }
        unsigned v = 7;
        const auto next = [&v] { return v = v * 1103515245u + 12345u, (v >> 8); };
        for (int copy = 0; copy < 25; ++copy) {
            for (const auto& [name, residues] : seqs) {
                const std::string header =
                    copy == 0 ? name + " example sequence"
                              : "sp|" + name + "_" + std::to_string(copy) + "|C\tcopy " + std::to_string(copy);
                std::string r = residues;
                if (copy % 3 == 1) r.insert(r.size() / 2, "-*-");  // gaps and stops are dropped
                add(header, r, 40 + static_cast<std::size_t>(copy) * 3);
            }
        }
        const std::string letters = "ACDEFGHIKLMNPQRSTVWYacdefghiklmnpqrstvwyXBZ";
        for (int i = 0; i < 300; ++i) {
            std::string r(30 + next() % 1500, 'A');
            for (char& c : r) c = letters[next() % (i % 7 == 0 ? letters.size() : 20)];
            add("random" + std::to_string(i) + " random sequence", r, 60);
        }
        std::string long_record;
        while (long_record.size() < 6000) long_record += seqs[0].second;
        long_record.resize(6000);
        add("long_one longer than a sequence line holds", long_record, 80);
        add(" no identifier", seqs[3].second, 60);
    }
};

void expect_same_legacy_files(const fs::path& out, const std::vector<std::string>& files = legacy_files) {
    for (const std::string& f : files) {
        ASSERT_TRUE(fs::exists(out / f)) << f;
        EXPECT_TRUE(read_file(out / f) == read_file(Data::get().two_step / f)) << f << " differs";
    }
}

// ---------------------------------------------------------------------------
// The legacy files equal the two-step way's

struct input_case {
    const char* label;
    std::string args;   // the input operands
    std::string stdin;  // file given on standard input, or ""
    bool needs_bgzip = false;
};

const input_case input_cases[] = {
    {"plain", "proteins.fa", ""},
    {"gzip", "proteins.fa.gz", ""},
    {"bgzip", "proteins.bgz", "", true},
    {"plain_on_standard_input", "-", "proteins.fa"},
    {"gzip_on_standard_input", "-", "proteins.fa.gz"},
};

void PrintTo(const input_case& c, std::ostream* os) { *os << c.label; }

class LegacyFiles : public testing::TestWithParam<std::tuple<input_case, int>> {};

TEST_P(LegacyFiles, EqualTheTwoStepWay) {
    const auto& [c, threads] = GetParam();
    if (const std::string why = c.needs_bgzip ? missing(bgzip) : ""; !why.empty()) GTEST_SKIP() << why;
    const Data& d = Data::get();
    const fs::path dir = scratch();
    const fs::path input = c.stdin.empty() ? fs::path("/dev/null") : d.dir / c.stdin;
    const result r = run_in(
        d.dir, ts1 + " scan " + c.args + " -w weights -t " + std::to_string(threads) + " -o " + quoted(dir / "out"),
        input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expect_same_legacy_files(dir / "out");
    // Nothing but the results: no temporary file is left behind.
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"STDOUT", "Tempor.dat", "TestingResult.dat", "hits.gff3",
                                                               "hits.tsv", "names.tsv", "sequences.tsv",
                                                               "ts1-run.tsv"}));
}

INSTANTIATE_TEST_SUITE_P(Inputs, LegacyFiles, testing::Combine(testing::ValuesIn(input_cases), testing::Values(1, 4)),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param).label) + "_threads_" +
                                    std::to_string(std::get<1>(param_info.param));
                         });

TEST(Scan, SeveralInputsAreOneRun) {
    // The proteins split in two, one part plain and one gzipped: the same
    // files as the whole, names unique across both.
    const Data& d = Data::get();
    const fs::path dir = scratch();
    const std::size_t cut = d.fasta.find("\n>sp|EX001_13|") + 1;
    write_file(dir / "a.fa", d.fasta.substr(0, cut));
    write_file(dir / "b.fa", d.fasta.substr(cut));
    ASSERT_EQ(run_in(dir, "'" GZIP_EXE "' b.fa").status, 0);
    const result r = run_in(dir, ts1 + " scan a.fa b.fa.gz -w " + quoted(d.weights) + " -o out -t 3");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_legacy_files(dir / "out");
}

TEST(Scan, SequenceFileInputEqualsTestingShift1) {
    const Data& d = Data::get();
    const fs::path dir = scratch();
    for (const std::string format : {"", " --format stdin"}) {
        const result r = run_in(
            dir, ts1 + " scan " + quoted(d.two_step / "STDIN") + format + " -w " + quoted(d.weights) + " -o out -t 2");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_same_legacy_files(dir / "out", {"Tempor.dat", "TestingResult.dat", "STDOUT"});
        EXPECT_FALSE(fs::exists(dir / "out/names.tsv"));
        EXPECT_NE(r.err.find("an input is a sequence file, so names.tsv is not written"), std::string::npos) << r.err;
        // The identifiers are the names of the sequence file.
        EXPECT_EQ(split_tabs(lines_of(read_file(dir / "out/sequences.tsv"))[1])[1], "EX001");
    }
}

// ---------------------------------------------------------------------------
// The tables agree with the scan table and the report

struct run_files {
    std::vector<ts1::report::scan_line> scan;
    ts1::report::report report;
};

run_files read_run(const fs::path& out) {
    run_files f;
    {
        ts1::input_file file(out / "Tempor.dat", "Tempor.dat", ts1::input_words::tools);
        ts1::io::line_reader in(file, "Tempor.dat", ts1::report::run_file_lines);
        f.scan = ts1::report::read_scan_table(in);
    }
    ts1::input_file file(out / "TestingResult.dat", "TestingResult.dat", ts1::input_words::tools);
    ts1::io::line_reader in(file, "TestingResult.dat", ts1::report::run_file_lines);
    f.report = ts1::report::read_report(in);
    return f;
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

TEST(Scan, TablesAgreeWithTheReport) {
    const Data& d = Data::get();
    const fs::path dir = scratch();
    const result r = run_in(d.dir, ts1 + " scan proteins.fa.gz -w weights -o " + quoted(dir / "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    const run_files legacy = read_run(dir / "out");
    const std::vector<std::string> seq_lines = lines_of(read_file(dir / "out/sequences.tsv"));
    const std::vector<std::string> hit_lines = lines_of(read_file(dir / "out/hits.tsv"));
    ASSERT_EQ(seq_lines.size(), static_cast<std::size_t>(d.records) + 1);
    ASSERT_EQ(legacy.scan.size(), static_cast<std::size_t>(d.records));
    EXPECT_EQ(seq_lines[0],
              "sequence\tidentifier\tdescription\tlength\toriginal_length\thits\thit_sum\tresponding\t"
              "repeat_distance\trepeat_start");
    EXPECT_EQ(hit_lines[0], "sequence\tidentifier\tcentre\tscore\tupper_shift\tlower_shift");

    std::map<int, std::vector<std::vector<std::string>>> hits_of;  // sequence number -> its rows
    for (std::size_t i = 1; i < hit_lines.size(); ++i) {
        const auto f = split_tabs(hit_lines[i]);
        ASSERT_EQ(f.size(), 6u) << hit_lines[i];
        hits_of[std::stoi(f[0])].push_back(f);
    }
    std::size_t total_hits = 0, repeats = 0, cut = 0;
    for (std::size_t i = 0; i < legacy.scan.size(); ++i) {
        const auto f = split_tabs(seq_lines[i + 1]);
        ASSERT_EQ(f.size(), 10u) << seq_lines[i + 1];
        const ts1::report::scan_line& s = legacy.scan[i];
        const ts1::report::report_block& b = legacy.report.blocks[i];
        const int number = static_cast<int>(i) + 1;
        EXPECT_EQ(f[0], std::to_string(number));
        EXPECT_EQ(std::stoi(f[3]), s.length) << seq_lines[i + 1];
        EXPECT_EQ(std::stoi(f[5]), s.hits);
        // The table's exact sum, rounded as the scan table rounds it.
        EXPECT_EQ(fixed(std::stof(f[6]), 3), ts1::report::decimal_text(s.sum_milli, 3)) << seq_lines[i + 1];
        EXPECT_EQ(f[7], s.hits > 0 ? "yes" : "no");
        EXPECT_EQ(!f[8].empty(), b.repeat);
        if (b.repeat) {
            ++repeats;
            EXPECT_EQ(std::stoi(f[8]), b.idist);
            EXPECT_EQ(std::stoi(f[9]), b.ipos0 + 1);  // the centre of the repeat's first hit
        }
        if (std::stoi(f[4]) > std::stoi(f[3])) ++cut;
        const auto& rows = hits_of[number];
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(s.hits)) << "sequence " << number;
        total_hits += rows.size();
        for (std::size_t j = 0; j < b.positions.size(); ++j) {
            EXPECT_EQ(std::stoi(rows[j][2]) - 1, b.positions[j]);  // the report lists a hit before its centre
            EXPECT_EQ(fixed(std::stof(rows[j][3]), 1), ts1::report::decimal_text(b.scores_tenths[j], 1));
            EXPECT_EQ(rows[j][1], f[1]);
        }
    }
    EXPECT_EQ(total_hits, hit_lines.size() - 1);
    EXPECT_GT(total_hits, 1000u);
    EXPECT_GT(repeats, 10u);
    EXPECT_EQ(repeats, static_cast<std::size_t>(legacy.report.summary.nrep));
    EXPECT_EQ(cut, 1u);
    // The identifiers and descriptions as the headers give them; a tab shows as a blank.
    EXPECT_EQ(split_tabs(seq_lines[33])[1], "sp|EX001_1|C");
    EXPECT_EQ(split_tabs(seq_lines[33])[2], "copy 1");
    const auto long_row = split_tabs(seq_lines[seq_lines.size() - 2]);
    EXPECT_EQ(long_row[1], "long_one");
    EXPECT_EQ(long_row[3], "4993");
    EXPECT_EQ(long_row[4], "6000");
    EXPECT_EQ(split_tabs(seq_lines.back())[1], "");
    EXPECT_NE(r.err.find("1 sequence is longer than the 4993 residues"), std::string::npos) << r.err;
    for (const std::string& line : lines_of(r.err)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Scan, Gff3PassesTheValidator) {
    if (const std::string why = missing(gt); !why.empty()) GTEST_SKIP() << why;
    const Data& d = Data::get();
    const fs::path dir = scratch();
    const result r = run_in(d.dir, ts1 + " scan proteins.fa -w weights -o " + quoted(dir / "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    const result v = run_in(dir, "'" GT_EXE "' gff3validator -typecheck so out/hits.gff3");
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find("input is valid GFF3"), std::string::npos) << v.out;
    // One feature per hit and per repeat.
    const std::vector<std::string> features = lines_of(read_file(dir / "out/hits.gff3"));
    const run_files legacy = read_run(dir / "out");
    std::size_t hits = 0;
    for (const auto& s : legacy.scan) hits += static_cast<std::size_t>(s.hits);
    EXPECT_EQ(features[0], "##gff-version 3");
    EXPECT_EQ(features.size(), 1 + hits + static_cast<std::size_t>(legacy.report.summary.nrep));
}

TEST(Scan, HtmlIsReportHtmlsPage) {
    const Data& d = Data::get();
    const fs::path dir = scratch();
    const result r = run_in(dir, ts1 + " scan " + quoted(d.dir / "proteins.fa") + " -w " + quoted(d.weights) +
                                     " -o out --html --no-profile -t 4");
    ASSERT_EQ(r.status, 0) << r.err;
    // The profile the page was drawn from is not kept.
    EXPECT_EQ(names_in(dir / "out"),
              (std::vector<std::string>{"Tempor.dat", "TestingResult.dat", "hits.gff3", "hits.tsv", "names.tsv",
                                        "report.html", "sequences.tsv", "ts1-run.tsv"}));
    fs::copy_file(d.two_step / "STDOUT", dir / "out/STDOUT");
    const result page = run_in(dir, "'" REPORT_HTML_EXE "' -d out -m out/names.tsv -o page.html");
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_TRUE(read_file(dir / "page.html") == read_file(dir / "out/report.html"));
}

// The smallest runs: no sequence at all, one without a window, one with
// windows. ts1's page is report-html's for each.
struct small_run_case {
    const char* label;
    std::string file;  // the input
    std::string format;
    int sequences;
};

const small_run_case small_run_cases[] = {
    {"no_sequences", "", "stdin", 0},
    {"one_record_without_windows", ">a short\nACDEFGHIKL\n", "fasta", 1},
    {"one_record", ">a long\n" + std::string(100, 'W') + "ACDEFGHIKLMNPQRSTVWY\n", "fasta", 1},
};

void PrintTo(const small_run_case& c, std::ostream* os) { *os << c.label; }

class SmallRun : public testing::TestWithParam<small_run_case> {};

TEST_P(SmallRun, HtmlIsReportHtmlsPage) {
    const small_run_case& c = GetParam();
    const fs::path dir = scratch();
    write_file(dir / "small.in", c.file);
    const result r = run_in(dir, ts1 + " scan small.in --format " + c.format + " -w " + quoted(Data::get().weights) +
                                     " -q --html -o out");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string names_map = c.format == "fasta" ? " -m out/names.tsv" : "";
    const result page = run_in(dir, "'" REPORT_HTML_EXE "' -d out" + names_map + " -o page.html");
    ASSERT_EQ(page.status, 0) << page.err;
    const std::string html = read_file(dir / "out/report.html");
    EXPECT_TRUE(read_file(dir / "page.html") == html);
    EXPECT_NE(html.find("{\"n\":" + std::to_string(c.sequences) + ","), std::string::npos);
    EXPECT_TRUE(html.ends_with("</html>\n"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, SmallRun, testing::ValuesIn(small_run_cases),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// Names and identifiers with bytes that HTML, JSON or a <script> element
// would take for their own, bytes that are no UTF-8, characters that turn
// text around, and a very long identifier: ts1's page is report-html's,
// byte for byte, and none of those bytes is on it as it was.
struct odd_names_case {
    const char* label;
    std::string file;  // the input
    std::string format;
    std::vector<std::string> shown;  // text the page holds for them
};

const std::string residues_of_windows(100, 'A');

const odd_names_case odd_names_cases[] = {
    {"fasta",
     ">a<b&c \"q\" 'x' \xff\xfe bad\nACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWYACDEFG\n"
     ">A<& x\nACDEFGHIKLMN\n"
     ">\xc3\xa9<\"> y\n" + residues_of_windows + "\n"
     ">" + std::string(20000, 'L') + "<&>\xe2\x80\xae end\n" + residues_of_windows + "\n"
     "><\xe2\x80\xa8</script><!--\n" + residues_of_windows + "\n",
     "fasta",
     {"\"a\\u003cb&c \\\"q\\\" 'x' \xee\x83\xbf\xee\x83\xbe bad\"", "\">A\\u003c&  \"",
      "\"\xc3\xa9\\u003c\\\">", std::string(20000, 'L') + "\\u003c&>\xee\x83\xa2\xee\x82\x80\xee\x82\xae end\"",
      "\"\\u003c\\u2028\\u003c/script>\\u003c!--\""}},
    {"sequence_file",
     ">a<&\xff\"ACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWYACDEFGHIKLMN\n><\x01\xc3\xa9 ACDEFG\n", "stdin",
     {"\">a\\u003c&\xee\x83\xbf\\\"\"", "\">\\u003c\xee\x80\x81\xc3\xa9 \""}},
};

void PrintTo(const odd_names_case& c, std::ostream* os) { *os << c.label; }

class OddNames : public testing::TestWithParam<odd_names_case> {};

TEST_P(OddNames, PageIsReportHtmlsAndShowsThemEscaped) {
    const odd_names_case& c = GetParam();
    const Data& d = Data::get();
    const fs::path dir = scratch();
    write_file(dir / "odd.in", c.file);
    // The folder's name is on the page too.
    const fs::path folder = "r<&\">\xff";
    const result r = run_in(dir, ts1 + " scan odd.in --format " + c.format + " -w " + quoted(d.weights) +
                                     " -q --html -o " + quoted(folder));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string names_map = c.format == "fasta" ? " -m " + quoted(folder / "names.tsv") : "";
    const result page = run_in(dir, "'" REPORT_HTML_EXE "' -d " + quoted(folder) + names_map + " -o page.html");
    ASSERT_EQ(page.status, 0) << page.err;
    const std::string html = read_file(dir / folder / "report.html");
    EXPECT_TRUE(read_file(dir / "page.html") == html);

    for (const std::string& text : c.shown) EXPECT_NE(html.find(text), std::string::npos) << text;
    EXPECT_NE(html.find("<title>testingShift1 run: r&lt;&amp;&quot;&gt;\xee\x83\xbf</title>"), std::string::npos);
    // Every "</script" ends an element that the page opened.
    std::size_t opened = 0, closed = 0;
    for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) ++opened;
    for (std::size_t at = html.find("</script"); at != std::string::npos; at = html.find("</script", at + 1)) ++closed;
    EXPECT_EQ(opened, closed);
    EXPECT_EQ(html.find("<!--"), std::string::npos);
    for (const std::string raw : {"\xff", "\xe2\x80\xae", "\xe2\x80\xa8", "\x01"}) {
        EXPECT_EQ(html.find(raw), std::string::npos) << testing::PrintToString(raw);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, OddNames, testing::ValuesIn(odd_names_cases),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// The value of `key` in the page's run data: the text of a JSON array or number.
std::string page_value(const std::string& page, const std::string& key) {
    const std::string data_start = "<script type=\"application/json\" id=\"ts1-run\">";
    const std::size_t from = page.find(data_start);
    const std::size_t to = page.find("</script>", from);
    const std::string data = page.substr(from + data_start.size(), to - from - data_start.size());
    const std::size_t at = data.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    const std::size_t begin = at + key.size() + 3;
    std::size_t end = begin;
    if (data[begin] == '[') {
        int depth = 0;
        bool in_string = false;
        for (; end < data.size(); ++end) {
            const char c = data[end];
            if (in_string) {
                if (c == '\\') ++end;
                else if (c == '"') in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']' && --depth == 0) {
                break;
            }
        }
        return data.substr(begin, end + 1 - begin);
    }
    while (end < data.size() && data[end] != ',' && data[end] != '}') ++end;
    return data.substr(begin, end - begin);
}

// With --whole the page is made from the results as they are scored: the
// long record whole, everything else as the page of a run without it.
TEST(Scan, HtmlWithWholeShowsTheRecordsWhole) {
    const Data& d = Data::get();
    const fs::path dir = scratch();
    const std::string args = " scan " + quoted(d.dir / "proteins.fa") + " -w " + quoted(d.weights) + " -q -t 3 --html";
    ASSERT_EQ(run_in(dir, ts1 + args + " -o cut").status, 0);
    const result r = run_in(dir, ts1 + args + " --whole -o whole --progress");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir / "whole"), (std::vector<std::string>{"hits.gff3", "hits.tsv", "report.html",
                                                                  "sequences.tsv", "ts1-run.tsv"}));
    // The page's own progress line follows the scan's.
    EXPECT_NE(r.err.find(" sequences, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n\rts1 scan: writing report.html, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("writing report.html, 100%\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');

    const std::string cut = read_file(dir / "cut/report.html");
    const std::string whole = read_file(dir / "whole/report.html");
    EXPECT_EQ(page_value(whole, "n"), std::to_string(d.records));
    for (const char* key : {"n", "nm", "id", "rd", "rp"}) EXPECT_EQ(page_value(whole, key), page_value(cut, key)) << key;
    EXPECT_NE(page_value(whole, "id").find("\"long_one longer than a sequence line holds\""), std::string::npos);
    // The lengths differ at the long record only: 4993 residues cut, 6000 whole.
    std::string lengths = page_value(cut, "L");
    const std::size_t at = lengths.find(",4993,");
    ASSERT_NE(at, std::string::npos);
    lengths.replace(at, 6, ",6000,");
    EXPECT_EQ(page_value(whole, "L"), lengths);
    EXPECT_EQ(page_value(whole, "od"), "[]");  // scored at the length it has
    // Its hits past the cut count in the whole page.
    EXPECT_GT(std::stol(page_value(whole, "nz")) + std::stol(page_value(whole, "nrep")), 0);
    EXPECT_NE(page_value(whole, "h"), page_value(cut, "h"));
    // The manifest records the page.
    EXPECT_NE(read_file(dir / "whole/ts1-run.tsv").find("html\tyes"), std::string::npos);
}

TEST(Scan, WholeScoresLongRecordsWhole) {
    const Data& d = Data::get();
    const fs::path dir = scratch();
    // An earlier run's legacy files, which this one does not write.
    ASSERT_EQ(run_in(d.dir, ts1 + " scan proteins.fa -w weights -q -o " + quoted(dir / "out")).status, 0);
    const result r = run_in(d.dir, ts1 + " scan proteins.fa -w weights --whole -o " + quoted(dir / "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--whole scores every sequence whole, so the legacy files"), std::string::npos) << r.err;
    for (const std::string& line : lines_of(r.err)) EXPECT_LE(line.size(), 80u) << line;
    // The legacy files, which would hold the record cut, are left out (and those of the earlier run go).
    EXPECT_EQ(names_in(dir / "out"),
              (std::vector<std::string>{"hits.gff3", "hits.tsv", "sequences.tsv", "ts1-run.tsv"}));
    const std::vector<std::string> seq_lines = lines_of(read_file(dir / "out/sequences.tsv"));
    const auto long_row = split_tabs(seq_lines[seq_lines.size() - 2]);
    EXPECT_EQ(long_row[3], "6000");
    EXPECT_EQ(long_row[4], "6000");
    // Hits beyond the cut.
    bool beyond = false;
    for (const std::string& line : lines_of(read_file(dir / "out/hits.tsv"))) {
        const auto f = split_tabs(line);
        if (f[1] == "long_one" && std::stoi(f[2]) > 4993) beyond = true;
    }
    EXPECT_TRUE(beyond);
    // The other records score as without --whole.
    const result cut = run_in(d.dir, ts1 + " scan proteins.fa -w weights -q -o " + quoted(dir / "cut"));
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.err, "");
    const std::vector<std::string> cut_lines = lines_of(read_file(dir / "cut/sequences.tsv"));
    ASSERT_EQ(cut_lines.size(), seq_lines.size());
    for (std::size_t i = 0; i < seq_lines.size(); ++i) {
        if (i != seq_lines.size() - 2) {
            EXPECT_EQ(cut_lines[i], seq_lines[i]);
        }
    }
}

TEST(Scan, ProgressGoesToStandardErrorOnly) {
    const Data& d = Data::get();
    const fs::path dir = scratch();
    const result r = run_in(d.dir, ts1 + " scan proteins.fa -w weights --progress -q -o " + quoted(dir / "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("\rts1 scan: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(std::to_string(d.records) + " sequences, "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    expect_same_legacy_files(dir / "out");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Peak memory of a run, from /usr/bin/time, in KiB.
long peak_kib(const fs::path& dir, const std::string& args) {
    const result r = run_in(dir, "/usr/bin/time -f %M -o peak.txt " + ts1 + " scan " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::stol(read_file(dir / "peak.txt"));
}

// (Under a sanitizer its own memory would hide the program's.)
TEST(Scan, MemoryStaysFlatWhateverTheNumberOfRecords) {
    // Short records under long identifiers (every name generated), as in
    // UniProt: 40,000 and then 400,000 of them, gzipped. What the run keeps
    // per record (a name table of them all would take 12 MiB here) shows
    // beyond the few MiB that buffers and threads vary by from run to run.
    const Data& d = Data::get();
    const fs::path dir = scratch();
    const auto write_records = [&](const std::string& name, int count) {
        std::string fasta;
        unsigned v = 3;
        for (int i = 0; i < count; ++i) {
            std::string r(45 + i % 40, 'A');
            for (char& c : r) c = "ACDEFGHIKLMNPQRSTVWY"[(v = v * 1103515245u + 12345u) >> 27 & 15];
            fasta += ">sp|R" + std::to_string(i) + "|MANY_TEST record\n" + r + "\n";
        }
        write_file(dir / name, fasta);
        ASSERT_EQ(run_in(dir, "'" GZIP_EXE "' " + name).status, 0);
    };
    write_records("few.fa", 40000);
    write_records("many.fa", 400000);
    const std::string options = " -w " + quoted(d.weights) + " -t 4 -q -o out";
    const long few = peak_kib(dir, "few.fa.gz" + options);
    const long many = peak_kib(dir, "many.fa.gz" + options);
    EXPECT_LT(many, 64 * 1024);
    EXPECT_LE(many, few + 6 * 1024) << few << " KiB for 40,000 records, " << many << " KiB for 400,000";
}
#endif

TEST(Scan, TextThatIsNoFastaIsRefusedAtItsFirstByte) {
    // 200 MB without a line feed: refused before its line is read, so in
    // the memory of a small input and at once.
    const Data& d = Data::get();
    const fs::path dir = scratch();
    measured::write_filled(dir / "letters.txt", std::size_t{200} << 20, 'A');
    const measured::run r = measured::run_in(
        dir, {TS1_EXE, "scan", "letters.txt", "-w", d.weights.string(), "-q", "-o", "out"}, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ts1 scan: letters.txt: line 1: text before the first '>' header\n");
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_TRUE(!fs::exists(dir / "out") || names_in(dir / "out").empty());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's own memory would hide the program's.)
    if (!measured::can_measure_memory()) GTEST_SKIP() << "no " << measured::time_program << " to measure memory";
    EXPECT_LT(r.peak_kib, 32 * 1024);
#endif
}

// ---------------------------------------------------------------------------
// Command line

struct usage_case {
    const char* label;
    std::string args;
    std::string message;  // the first line of standard error after the program's name
};

const usage_case usage_cases[] = {
    {"no_command", "", "ts1: no command given"},
    {"unknown_command", "scna x.fa", "ts1: unknown command 'scna'"},
    {"no_input", "scan", "ts1 scan: no input given"},
    {"unknown_option", "scan --bogus x.fa", "ts1 scan: unknown option --bogus"},
    {"threads_zero", "scan -t 0 x.fa", "ts1 scan: option --threads needs a whole number from 1 to 1024, not '0'"},
    {"threads_not_a_number", "scan --threads=4x x.fa", "ts1 scan: option --threads needs a whole number"},
    {"threads_missing", "scan x.fa -t", "ts1 scan: option -t needs a value"},
    {"one_weight_file", "scan --weights1 W x.fa", "ts1 scan: options --weights1 and --weights2 go together"},
    {"weights_twice", "scan -w d --weights1 a --weights2 b x.fa", "ts1 scan: option --weights cannot go with"},
    {"bad_format", "scan --format xml x.fa", "ts1 scan: option --format takes auto, fasta or stdin, not 'xml'"},
    {"format_with_a_line_end", "scan --format \"$(printf 'x\\nml')\" x.fa",
     "ts1 scan: option --format takes auto, fasta or stdin, not 'x\\x0aml'"},
    {"progress_both", "scan --progress --no-progress x.fa", "ts1 scan: options --progress and --no-progress"},
    {"standard_input_twice", "scan - -", "ts1 scan: standard input (\"-\") can be read only once"},
    {"empty_output", "scan -o '' x.fa", "ts1 scan: option --output needs a folder name"},
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.label; }

class Usage : public testing::TestWithParam<usage_case> {};

TEST_P(Usage, ErrorsExitWithStatus2AndWriteNothing) {
    const usage_case& c = GetParam();
    const fs::path dir = scratch();
    const result r = run_in(dir, ts1 + " " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    const std::string hint = c.message.starts_with("ts1 scan") ? "Try 'ts1 scan --help'.\n" : "Try 'ts1 --help'.\n";
    EXPECT_TRUE(r.err.ends_with(hint)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
    EXPECT_TRUE(names_in(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Usage, testing::ValuesIn(usage_cases),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(Scan, HelpAndVersion) {
    const fs::path dir = scratch();
    const result help = run_in(dir, ts1 + " scan --help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--weights DIR", "--weights1 FILE", "--weights2 FILE", "--output DIR", "--threads N",
                               "--format FORMAT", "--no-profile", "--html", "--whole", "--quiet", "--progress",
                               "--no-progress", "--help", "--version", "Example:"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const result main_help = run_in(dir, ts1 + " --help");
    EXPECT_EQ(main_help.status, 0);
    EXPECT_NE(main_help.out.find("\n  scan "), std::string::npos) << main_help.out;
    for (const std::string args : {"--version", "scan --version"}) {
        const result v = run_in(dir, ts1 + " " + args);
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out.rfind("ts1 " TS1_VERSION " (source revision ", 0), 0u) << v.out;
        EXPECT_TRUE(v.out.ends_with(")\n")) << v.out;
    }
    EXPECT_TRUE(names_in(dir).empty());
}

// ---------------------------------------------------------------------------
// Failures leave the earlier results as they were

struct failure_case {
    const char* label;
    std::string args;     // after "ts1 scan", run in the test's folder
    std::string message;  // what standard error must hold
    int file_size_limit = 0;  // when not 0, the run's files may grow to this many 512-byte blocks only
    bool xfsz_ignored = true;  // the limit's signal ignored by the shell, or left at its default (ending the process)
};

const failure_case failure_cases[] = {
    {"missing_weight_file", "good.fa -w empty", "ts1 scan: empty/Weights1: cannot open"},
    {"missing_input", "good.fa nothere.fa", "ts1 scan: nothere.fa: cannot open for reading"},
    {"input_is_a_folder", "empty", "ts1 scan: empty: read error"},
    {"gzip_cut_short", "cut.fa.gz", "ts1 scan: cut.fa.gz: the gzip data ends early"},
    {"bgzip_cut_after_a_block", "cut.bgz", "ts1 scan: cut.bgz: truncated: the bgzip end-of-file block is missing"},
    {"gzip_with_trailing_garbage", "garbage.fa.gz", "ts1 scan: garbage.fa.gz: trailing garbage at byte "},
    {"text_that_is_no_fasta", "letters.txt", "ts1 scan: letters.txt: line 1: text before the first '>' header"},
    {"malformed_fasta_after_good_records", "good.fa bad.fa",
     "ts1 scan: bad.fa: line 3: column 4: '1' is not a residue letter, '-', '*' or white space"},
    {"empty_fasta", "nothing.fa", "ts1 scan: nothing.fa: no '>' header, so there is no record to write"},
    {"empty_gzip", "nothing.fa.gz", "ts1 scan: nothing.fa.gz: no '>' header"},
    {"record_without_residues", "noresidues.fa", "ts1 scan: noresidues.fa: line 1: record 1 ('a') has no residues"},
    {"an_output_is_an_input", "out/hits.tsv",
     "ts1 scan: out/hits.tsv: is the input out/hits.tsv of this run and has a result's name"},
    // out/Tempor.dat is made a link to the weight file Weights1.
    {"an_output_is_a_weight_file", "good.fa", "ts1 scan: out/Tempor.dat: is a symbolic link"},
    // The page's text waiting for the page (here the identifiers, each "<"
    // six bytes of it) outgrows the limit while the sequences are scored ...
    {"page_text_past_a_file_size_limit", "angles.fa", "ts1 scan: out/report.html: write error: File too large",
     4096},
    // ... or the page itself does when it is written at the end.
    {"page_past_a_file_size_limit", "one.fa", "ts1 scan: out/report.html: write error: File too large", 32},
    // A limit as a batch system sets it, its signal not ignored: the write
    // fails all the same, and the run is not ended half-way by the signal.
    {"profile_past_a_file_size_limit_with_the_signals_default", "good.fa",
     "ts1 scan: out/STDOUT: write error: File too large", 32, false},
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.label; }

class Failure : public testing::TestWithParam<failure_case> {};

TEST_P(Failure, KeepsTheEarlierResults) {
    const failure_case& c = GetParam();
    const Data& d = Data::get();
    const fs::path dir = scratch();
    fs::create_directories(dir / "empty");
    fs::copy_file(d.dir / "proteins.fa", dir / "good.fa");
    write_file(dir / "bad.fa", ">a\nACD\nACD1\n");
    write_file(dir / "nothing.fa", "");
    write_file(dir / "noresidues.fa", ">a\n>b\nAC\n");
    const std::string gz = read_file(d.dir / "proteins.fa.gz");
    write_file(dir / "cut.fa.gz", gz.substr(0, gz.size() / 2));
    write_file(dir / "garbage.fa.gz", gz + "junk");
    if (c.args.find(".bgz") != std::string::npos) {
        if (const std::string why = missing(bgzip); !why.empty()) GTEST_SKIP() << why;
        // The first block of the bgzip file: its size less one is in bytes 16 and 17.
        const std::string bgz = read_file(d.dir / "proteins.bgz");
        ASSERT_GT(bgz.size(), 18u);
        const std::size_t block = (static_cast<unsigned char>(bgz[16]) | static_cast<unsigned char>(bgz[17]) << 8) + 1u;
        ASSERT_LE(block, bgz.size() - 28);  // the end-of-file block follows
        write_file(dir / "cut.bgz", bgz.substr(0, block));
    }
    write_file(dir / "letters.txt", std::string(100000, 'A'));
    std::string angles;
    for (int i = 0; i < 10; ++i) angles += ">a" + std::to_string(i) + " " + std::string(100000, '<') + "\nACDEFGHIKL\n";
    write_file(dir / "angles.fa", angles);
    write_file(dir / "one.fa", ">one\nACDEFGHIKLMNPQRSTVWY\n");
    ASSERT_EQ(run_in(dir, "'" GZIP_EXE "' -c nothing.fa > nothing.fa.gz").status, 0);
    for (const char* w : {"Weights1", "Weights2"}) fs::copy_file(d.weights / w, dir / w);
    // The earlier results are a real run's, with a file of the user's beside them.
    ASSERT_EQ(run_in(dir, ts1 + " scan good.fa -o out --html -q").status, 0);
    write_file(dir / "out/notes.txt", "mine\n");
    if (c.message.find("symbolic link") != std::string::npos) {
        fs::remove(dir / "out/Tempor.dat");
        fs::create_symlink("../Weights1", dir / "out/Tempor.dat");
    }
    std::map<std::string, std::string> before;
    for (const std::string& name : names_in(dir / "out")) before[name] = read_file(dir / "out" / name);

    // A shell's limit counts blocks of 512 bytes; a write past it fails
    // with EFBIG instead of ending the process.
    const std::string limit =
        c.file_size_limit > 0 ? std::string(c.xfsz_ignored ? "trap '' XFSZ; " : "") + "ulimit -f " +
                                    std::to_string(c.file_size_limit) + "; "
                              : "";
    const result r = run_in(dir, limit + ts1 + " scan " + c.args + " -o out --html -t 4");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Every file as it was, and nothing else: no temporary is left.
    std::map<std::string, std::string> after;
    for (const std::string& name : names_in(dir / "out")) after[name] = read_file(dir / "out" / name);
    EXPECT_TRUE(after == before);
    for (const auto& [name, _] : after) EXPECT_NE(name[0], '.') << name;
    // A results folder that did not exist is not left behind (a fresh one
    // holds no link to a weight file).
    if (c.message.find("symbolic link") != std::string::npos) return;
    const result fresh = run_in(dir, limit + ts1 + " scan " + c.args + " -o fresh --html -t 4");
    EXPECT_EQ(fresh.status, 1);
    EXPECT_FALSE(fs::exists(dir / "fresh"));
}

INSTANTIATE_TEST_SUITE_P(Runs, Failure, testing::ValuesIn(failure_cases),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(Scan, ReplacesTheEarlierRunsResults) {
    const Data& d = Data::get();
    const fs::path dir = scratch();
    ASSERT_EQ(run_in(d.dir, ts1 + " scan proteins.fa -w weights -q --html -o " + quoted(dir / "out")).status, 0);
    const result r = run_in(d.dir, ts1 + " scan proteins.fa -w weights -o " + quoted(dir / "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_legacy_files(dir / "out");
    // The page of the earlier run, which this one does not write, is gone.
    EXPECT_FALSE(fs::exists(dir / "out/report.html"));
    // A results folder that does not exist yet is made, with its parents.
    const result nested = run_in(d.dir, ts1 + " scan proteins.fa -w weights -q -o " + quoted(dir / "a/b/c"));
    ASSERT_EQ(nested.status, 0) << nested.err;
    expect_same_legacy_files(dir / "a/b/c");
}

}  // namespace
