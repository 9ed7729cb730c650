// The results folder of real ts1 runs belongs to the user: what a run may
// replace, what stops it, a failure or a kill at every step of its commit
// (injected into the real process with strace), and an interrupt.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "run_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace run_support;

const std::string ts1 = "'" TS1_EXE "'";

// Every entry of a folder, hidden ones included, with its content, so that
// a changed byte, a link or a leftover shows.
using snapshot = std::map<std::string, std::string>;
snapshot snapshot_of(const fs::path& dir) {
    snapshot s;
    for (const auto& e : fs::directory_iterator(dir)) {
        const fs::file_status st = fs::symlink_status(e.path());
        std::string& v = s[e.path().filename().string()];
        if (fs::is_symlink(st)) {
            v = "<link to " + fs::read_symlink(e.path()).string() + ">";
        } else if (fs::is_directory(st)) {
            v = "<folder>";
        } else {
            // The size and a hash stand for the content: a failure then
            // shows which file differs, not its bytes.
            if (!fs::is_regular_file(st)) {
                v = "<special>";
                continue;
            }
            const std::string bytes = read_file(e.path());
            v = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return s;
}

// A scratch folder per test, holding the example's weights (W/) and
// proteins.fa, and other.fa, another set of proteins.
fs::path scratch() {
    const fs::path dir = fresh_folder(fs::path(TS1_SCRATCH) / ("folder." + test_name()));
    const int made = std::system(("'" MAKE_EXAMPLE_EXE "' " + quoted(dir / "W") + " >/dev/null").c_str());
    EXPECT_EQ(made, 0);
    fs::remove(dir / "W/STDIN");
    std::mt19937 rng(7);
    const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
    for (const char* name : {"proteins.fa", "other.fa"}) {
        std::string fasta;
        for (int i = 0; i < 40; ++i) {
            fasta += ">p" + std::to_string(i) + " protein " + std::to_string(i) + "\n";
            const int length = 50 + static_cast<int>(rng() % 400);
            for (int k = 0; k < length; ++k) fasta += letters[rng() % letters.size()];
            fasta += "\n";
        }
        write_file(dir / name, fasta);
    }
    return dir;
}

// ---------------------------------------------------------------------------
// What a run may replace and what stops it

struct folder_case {
    const char* label;
    std::function<void(const fs::path& dir)> setup;  // in the scratch folder
    std::string command;                             // run there
    int status;
    std::string message;  // what standard error holds ("" when the run succeeds)
};

const folder_case folder_cases[] = {
    {"names_map_of_fasta_to_stdin",
     [](const fs::path& d) { ASSERT_EQ(run_in(d, "'" FASTA_TO_STDIN_EXE "' proteins.fa").status, 0); },
     ts1 + " scan STDIN -w W -o . -q", 1, "ts1 scan: ./names.tsv: a result file that no ts1-run.tsv in . lists"},
    {"input_named_report_html",
     [](const fs::path& d) {
         fs::create_directory(d / "g");
         fs::copy_file(d / "proteins.fa", d / "g/report.html");
     },
     ts1 + " scan g/report.html -w W -o g", 1,
     "ts1 scan: g/report.html: is the input g/report.html of this run and has a result's name"},
    {"input_named_STDOUT_without_profile",
     [](const fs::path& d) {
         fs::create_directory(d / "g");
         fs::copy_file(d / "proteins.fa", d / "g/STDOUT");
     },
     ts1 + " scan g/STDOUT -w W -o g --no-profile", 1, "ts1 scan: g/STDOUT: is the input g/STDOUT of this run"},
    {"input_hard_linked_under_a_result_name",
     [](const fs::path& d) {
         fs::create_directory(d / "g");
         fs::create_hard_link(d / "proteins.fa", d / "g/hits.tsv");
     },
     ts1 + " scan proteins.fa -w W -o g", 1, "ts1 scan: g/hits.tsv: is the input proteins.fa of this run"},
    {"weight_file_linked_under_a_result_name",
     [](const fs::path& d) {
         fs::create_directory(d / "g");
         fs::create_symlink("../W/Weights1", d / "g/Tempor.dat");
     },
     ts1 + " scan proteins.fa -w W -o g", 1, "ts1 scan: g/Tempor.dat: is a symbolic link"},
    {"results_of_an_earlier_version",
     [](const fs::path& d) {
         fs::create_directory(d / "g");
         write_file(d / "g/hits.tsv", "written by an earlier version\n");
     },
     ts1 + " scan proteins.fa -w W -o g", 1, "--force lets this run replace the result files in g"},
    {"result_changed_by_hand",
     [](const fs::path& d) {
         ASSERT_EQ(run_in(d, ts1 + " scan proteins.fa -w W -o g -q").status, 0);
         write_file(d / "g/hits.tsv", "edited\n");
     },
     ts1 + " scan proteins.fa -w W -o g", 1, "ts1 scan: g/hits.tsv: not the file that g/ts1-run.tsv lists"},
    {"stale_shard_manifest",
     [](const fs::path& d) {
         ASSERT_EQ(run_in(d, ts1 + " scan proteins.fa -w W -o g -q").status, 0);
         write_file(d / "g/shard.txt", "ts1 shard 1\n");
     },
     ts1 + " scan proteins.fa -w W -o g", 1, "ts1 scan: g/shard.txt: not the file that g/ts1-run.tsv lists"},
    {"fifo_under_a_result_name",
     [](const fs::path& d) {
         fs::create_directory(d / "g");
         ASSERT_EQ(run_in(d, "mkfifo g/STDOUT").status, 0);
     },
     ts1 + " scan proteins.fa -w W -o g", 1, "ts1 scan: g/STDOUT: is a FIFO"},
    // A line end in a name stays in one line of the message.
    {"folder_name_with_a_line_end",
     [](const fs::path& d) {
         fs::create_directory(d / "n\nl");
         write_file(d / "n\nl/hits.tsv", "mine\n");
     },
     ts1 + " scan proteins.fa -w W -o \"$(printf 'n\\nl')\"", 1,
     "ts1 scan: n\\x0al/hits.tsv: a result file that no ts1-run.tsv in n\\x0al lists"},
    {"dangling_link_as_the_folder", [](const fs::path& d) { fs::create_symlink("nowhere", d / "g"); },
     ts1 + " scan proteins.fa -w W -o g", 1, "ts1 scan: g: is a symbolic link to nowhere, which does not exist"},
    {"another_run_holds_the_folder",
     [](const fs::path& d) {
         ASSERT_EQ(run_in(d, ts1 + " scan proteins.fa -w W -o g -q").status, 0);
         write_file(d / "g/.ts1-lock", "");
     },
     "flock g/.ts1-lock " + ts1 + " scan other.fa -w W -o g", 1,
     "ts1 scan: g: another run of ts1 or its tools is writing into this folder"},
    {"merge_into_a_folder_of_the_users",
     [](const fs::path& d) {
         ASSERT_EQ(run_in(d, ts1 + " plan proteins.fa -n 1 -o p.plan").status, 0);
         ASSERT_EQ(run_in(d, ts1 + " scan --plan p.plan --shard 1 -w W -o s1 -q").status, 0);
         fs::create_directory(d / "g");
         write_file(d / "g/names.tsv", "mine\n");
     },
     ts1 + " merge s1 -o g", 1, "ts1 merge: g/names.tsv: a result file that no ts1-run.tsv in g lists"},
};

void PrintTo(const folder_case& c, std::ostream* os) { *os << c.label; }

class Folder : public testing::TestWithParam<folder_case> {};

TEST_P(Folder, StopsBeforeWritingAndTouchesNothing) {
    const folder_case& c = GetParam();
    const fs::path dir = scratch();
    c.setup(dir);
    write_file(dir / "notes.txt", "mine\n");
    const bool into_g = fs::exists(fs::symlink_status(dir / "g"));
    const snapshot before = snapshot_of(dir),
                   before_g = into_g && fs::is_directory(dir / "g") ? snapshot_of(dir / "g") : snapshot{};
    const result r = run_in(dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(snapshot_of(dir), before);
    if (!before_g.empty() && fs::is_directory(dir / "g")) {
        EXPECT_EQ(snapshot_of(dir / "g"), before_g);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Folder, testing::ValuesIn(folder_cases),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(Folder, ARerunReplacesOnlyItsOwnFiles) {
    const fs::path dir = scratch();
    ASSERT_EQ(run_in(dir, ts1 + " scan proteins.fa -w W -o g -q --html").status, 0);
    write_file(dir / "g/notes.txt", "mine\n");
    fs::create_symlink("/dev/null", dir / "g/elsewhere");
    // Without --html and without the profile: the earlier page and profile
    // go, a link to the null device under STDOUT would be no result of it.
    const result r = run_in(dir, ts1 + " scan other.fa -w W -o g -q --no-profile");
    ASSERT_EQ(r.status, 0) << r.err;
    const snapshot s = snapshot_of(dir / "g");
    std::vector<std::string> names;
    for (const auto& [name, _] : s) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Tempor.dat", "TestingResult.dat", "elsewhere", "hits.gff3", "hits.tsv",
                                               "names.tsv", "notes.txt", "sequences.tsv", "ts1-run.tsv"}));
    EXPECT_EQ(read_file(dir / "g/notes.txt"), "mine\n");
    // The manifest records the input, the options, and every file with its
    // size and SHA-256.
    const std::string manifest = read_file(dir / "g/ts1-run.tsv");
    EXPECT_NE(manifest.find("input\tother.fa\t"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("option\tprofile\tno\t"), std::string::npos) << manifest;
    const std::size_t row =
        manifest.find("file\thits.tsv\t\t" + std::to_string(fs::file_size(dir / "g/hits.tsv")) + "\t");
    ASSERT_NE(row, std::string::npos) << manifest;
    const std::string line = manifest.substr(row, manifest.find('\n', row) - row);
    const std::string sum = line.substr(line.rfind('\t') + 1);
    // The checksum is what the algorithm's own command prints for the file.
    const bool xxh = sum.starts_with("xxh128:");
    const std::string command = xxh ? "xxhsum -H2" : "sha256sum";
    if (run_in(dir, "command -v " + command.substr(0, command.find(' '))).status == 0) {
        ASSERT_EQ(run_in(dir, "cd g && " + command + " hits.tsv > ../sum").status, 0);
        EXPECT_EQ(read_file(dir / "sum").substr(0, sum.size() - sum.find(':') - 1), sum.substr(sum.find(':') + 1));
    }
    // --force replaces the files of an earlier version, and nothing else.
    fs::remove(dir / "g/ts1-run.tsv");
    const result forced = run_in(dir, ts1 + " scan proteins.fa -w W -o g -q --force");
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file(dir / "g/notes.txt"), "mine\n");
    EXPECT_TRUE(fs::is_symlink(dir / "g/elsewhere"));
    EXPECT_TRUE(fs::exists(dir / "g/STDOUT"));
}

TEST(Folder, ALinkAsTheFolderWritesTheFolderItNames) {
    const fs::path dir = scratch();
    fs::create_directory(dir / "real");
    fs::create_symlink("real", dir / "g");
    ASSERT_EQ(run_in(dir, ts1 + " scan proteins.fa -w W -o g -q").status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "g"));
    EXPECT_TRUE(fs::exists(dir / "real/ts1-run.tsv"));
}

TEST(Folder, AFailedRunLeavesNoFolderItMade) {
    const fs::path dir = scratch();
    write_file(dir / "bad.fa", ">a\nAC1\n");
    const result r = run_in(dir, ts1 + " scan bad.fa -w W -o new/deeper");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "new"));
}

// ---------------------------------------------------------------------------
// Failures and kills injected into the commit of a real run

bool strace_works() { return std::system("strace -f -qq -o /dev/null -e trace=rename true >/dev/null 2>&1") == 0; }

// The run's own leftovers, which the next run into the folder removes.
void drop_own_leftovers(snapshot& s) {
    std::erase_if(s, [](const auto& e) {
        return e.first == ".ts1-lock" || e.first.starts_with(".ts1-new.") || e.first.starts_with(".ts1-old.");
    });
}

struct injection {
    std::string call;    // the system call made to fail, or to end the process
    std::string action;  // "error=EIO" or "signal=KILL"
};

class Injected : public testing::TestWithParam<injection> {};

// A run whose earlier results are those of proteins.fa, the new ones of
// other.fa: the N-th call of one kind is made to fail, or ends the process,
// for every N that the run makes, and the folder must hold one whole set.
TEST_P(Injected, EveryStepOfTheCommitLeavesOneWholeSet) {
    if (!strace_works()) GTEST_SKIP() << "strace is missing or cannot trace here";
    const injection& c = GetParam();
    const bool kill = c.action == "signal=KILL";
    const fs::path dir = scratch();
    ASSERT_EQ(run_in(dir, ts1 + " scan other.fa -w W -o g -q --html").status, 0);
    write_file(dir / "g/notes.txt", "mine\n");
    snapshot newer = snapshot_of(dir / "g");
    newer.erase("ts1-run.tsv");  // the manifests differ by the times they record
    write_file(dir / "bad.fa", ">a\nAC1\n");
    int injected = 0;
    for (int at = 1; at < 40; ++at) {
        SCOPED_TRACE(c.call + " " + c.action + " at call " + std::to_string(at));
        fs::remove_all(dir / "g");
        ASSERT_EQ(run_in(dir, ts1 + " scan proteins.fa -w W -o g -q --html").status, 0);
        write_file(dir / "g/notes.txt", "mine\n");
        const snapshot older = snapshot_of(dir / "g");
        const std::string log = (dir / "strace.log").string();
        // The leak checker of a sanitizer build cannot run under a tracer.
        const result r =
            run_in(dir, "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -o " + log +
                            " -e trace=" + c.call + " -e inject=" + c.call + ":" + c.action +
                            ":when=" + std::to_string(at) + " " + ts1 + " scan other.fa -w W -o g -q --html");
        // Past the run's last such call nothing was injected.
        if (read_file(log).find(kill ? "killed by SIGKILL" : "INJECTED") == std::string::npos) break;
        ++injected;
        if (kill) {
            // The next run into the folder first undoes the commit, or finds
            // it done; this one then fails on its input.
            const result next = run_in(dir, ts1 + " scan bad.fa -w W -o g -q");
            EXPECT_EQ(next.status, 1) << next.err;
        } else {
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        }
        snapshot now = snapshot_of(dir / "g");
        // A call that fails after the commit point (removing the earlier
        // files, the lock) leaves only leftovers of the run's own.
        drop_own_leftovers(now);
        const bool is_new = read_file(dir / "g/ts1-run.tsv").find("other.fa") != std::string::npos;
        if (!kill) {
            EXPECT_EQ(is_new, r.status == 0) << r.err;
        }
        if (is_new) {
            now.erase("ts1-run.tsv");
            EXPECT_EQ(now, newer) << r.err;
        } else {
            EXPECT_EQ(now, older) << r.err;
        }
        // Whatever the failure left, the next run cleans up and writes its set.
        ASSERT_EQ(run_in(dir, ts1 + " scan other.fa -w W -o g -q --html").status, 0);
        now = snapshot_of(dir / "g");
        now.erase("ts1-run.tsv");
        EXPECT_EQ(now, newer);
    }
    EXPECT_GT(injected, 0);
}

INSTANTIATE_TEST_SUITE_P(Commit, Injected,
                         testing::Values(injection{"rename", "error=EIO"}, injection{"unlink", "error=EIO"},
                                         injection{"mkdir", "error=EIO"}, injection{"rename", "signal=KILL"},
                                         injection{"unlink", "signal=KILL"}, injection{"mkdir", "signal=KILL"}),
                         [](const auto& param_info) {
                             return param_info.param.call + "_" +
                                    (param_info.param.action.starts_with("error") ? "fails" : "kills");
                         });

// ---------------------------------------------------------------------------
// Interrupts

struct signal_case {
    const char* name;
    int status;  // as the shell reports a command the signal ended
};

class Interrupt : public testing::TestWithParam<signal_case> {};

TEST_P(Interrupt, RemovesTheTemporariesAndEndsByTheSignal) {
    const signal_case& c = GetParam();
    const fs::path dir = scratch();
    ASSERT_EQ(run_in(dir, ts1 + " scan proteins.fa -w W -o g -q").status, 0);
    write_file(dir / "g/notes.txt", "mine\n");
    const snapshot before = snapshot_of(dir / "g");
    // The scan reads a FIFO that the shell keeps open: it waits for more
    // records with its staging folder written, until the signal comes.
    // A shell starts a command in the background with SIGINT ignored, which
    // the tool would keep: the signal's default is set back for it.
    const result r =
        run_in(dir, "mkfifo feed; env --default-signal=" + std::string(c.name) + " " + ts1 +
                        " scan - -w W -o g -q <feed & pid=$!; exec 3>feed; cat other.fa >&3; "
                        "for i in $(seq 100); do ls -a g | grep -q '^.ts1-new' && break; sleep 0.05; done; "
                        "kill -" +
                        std::string(c.name) + " $pid; wait $pid; exit $?");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(snapshot_of(dir / "g"), before);
}

// With --html the page's text waits in files without names in the results
// folder while the sequences are scored: the signal leaves none of them
// and nothing else behind.
TEST_P(Interrupt, WhileThePageIsBuiltLeavesNoPageText) {
    const signal_case& c = GetParam();
    const fs::path dir = scratch();
    ASSERT_EQ(run_in(dir, ts1 + " scan proteins.fa -w W -o g -q --html").status, 0);
    write_file(dir / "g/notes.txt", "mine\n");
    const snapshot before = snapshot_of(dir / "g");
    // The run's open files are listed once the page's text files are among them.
    const result r = run_in(
        dir, "mkfifo feed; env --default-signal=" + std::string(c.name) + " " + ts1 +
                 " scan - -w W -o g -q --html <feed & pid=$!; exec 3>feed; cat other.fa >&3; "
                 "for i in $(seq 100); do ls -l /proc/$pid/fd > fds.txt; grep -q ' (deleted)$' fds.txt && break; "
                 "sleep 0.05; done; kill -" +
                 std::string(c.name) + " $pid; wait $pid; exit $?");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(snapshot_of(dir / "g"), before);
    // The page's text was in the results folder under no name.
    std::size_t unnamed = 0;
    for (const std::string& line : lines_of(read_file(dir / "fds.txt"))) {
        if (line.find(" -> " + (dir / "g").string() + "/") != std::string::npos && line.ends_with(" (deleted)")) {
            ++unnamed;
        }
    }
    EXPECT_GT(unnamed, 0u) << read_file(dir / "fds.txt");
}

// A signal ignored when the tool starts (SIGHUP under nohup) stays ignored.
TEST(Interrupt, ASignalIgnoredFromTheStartStaysIgnored) {
    const fs::path dir = scratch();
    const result r =
        run_in(dir, "mkfifo feed; nohup " + ts1 +
                        " scan - -w W -o g -q <feed >/dev/null 2>&1 & pid=$!; exec 3>feed; cat other.fa >&3; "
                        "for i in $(seq 100); do ls -a g 2>/dev/null | grep -q '^.ts1-new' && break; sleep 0.05; done; "
                        "kill -HUP $pid; sleep 0.2; exec 3>&-; wait $pid; exit $?");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "g/hits.tsv"));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         testing::Values(signal_case{"INT", 130}, signal_case{"TERM", 143}, signal_case{"HUP", 129}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
