// The whole program as a process in a scratch folder: what it writes, and
// what each failure leaves behind.
#include "testingshift1/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "literal/literal_hits.hpp"
#include "literal/literal_scan.hpp"
#include "testingshift1/scan.hpp"
#include "test_support.hpp"
#include "testingshift1/weight_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

struct outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program in dir with the given arguments; captures both streams.
// `prefix` goes before the program (to run it as another user, say).
outcome run_program_in(const fs::path& dir, const std::string& args = "", const std::string& prefix = "") {
    scratch_dir capture;
    fs::permissions(capture.path(), fs::perms::all);
    const std::string cmd = "cd '" + dir.string() + "' && " + prefix + " '" + std::string(TS1_PROGRAM) + "' " + args +
                            " > '" + (capture / "out").string() + "' 2> '" + (capture / "err").string() +
                            "' < /dev/null";
    const int raw = std::system(cmd.c_str());
    outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = read_file(capture / "out");
    o.err = read_file(capture / "err");
    return o;
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Weights whose used block gives some hits; every other value 0. Returns
// the values that take part as strtof reads the text written, so that what
// a test expects does not come from the program's weight reader.
ts1::weights write_weights(const fs::path& dir, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    ts1::weights used;
    std::string w1;
    for (int n = 0; n < 1000; ++n) {
        for (int q = 0; q <= 1000; ++q) {
            const std::size_t item_start = w1.size();
            if (n < 3 && q <= 780) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.5g", static_cast<double>(g(rng) * 0.9f));
                w1 += buf;
            } else {
                w1 += '0';
            }
            if (static_cast<long>(used.w.size()) < ts1::w_kept) used.w.push_back(std::strtof(w1.c_str() + item_start, nullptr));
            w1 += (q % 10 == 9) ? '\n' : ' ';
        }
    }
    write_file(dir / "Weights1", w1);
    const std::string w2_head = "-2.5 3 -2 2.5 ";
    write_file(dir / "Weights2", test_support::weight_text(w2_head, 4, 2002));
    const char* p = w2_head.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        used.w2.push_back(std::strtof(p, &end));
        p = end;
    }
    return used;
}

// The residues of `count` random sequences.
std::vector<std::string> random_sequences(unsigned seed, int count) {
    std::mt19937 rng(seed);
    const std::string letters = "ACDEFGHIKLMNPQRSTVWYacdwX";
    std::vector<std::string> seqs;
    for (int i = 0; i < count; ++i) {
        const int len = static_cast<int>(rng() % 700);
        std::string seq;
        for (int j = 0; j < len; ++j) seq += letters[rng() % letters.size()];
        seqs.push_back(std::move(seq));
    }
    return seqs;
}

// The records of a sequence file holding seqs, named S0000, S0001, ...
std::string records_of(const std::vector<std::string>& seqs) {
    std::string s;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, ">S%04zu ", i % 10000);
        s += name;
        s += seqs[i];
        s += '\n';
    }
    return s;
}

std::string random_records(unsigned seed, int count) { return records_of(random_sequences(seed, count)); }

// The run totals of the sequences seqs and the first one's mark, by the
// literal scan and hit finder.
struct scored_sequences {
    int nz = 0;
    int nrep = 0;
    char first_mark = '?';
};

scored_sequences literal_scores(const ts1::weights& wt, const std::vector<std::string>& seqs) {
    scored_sequences f;
    ts1::window_scores ws;
    literal::hits h;
    int code = 0;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        literal::scan_windows(seqs[i], wt, code, ws);
        literal::find_hits(ws.best_score, static_cast<int>(seqs[i].size()) - 39, h, f.nz, f.nrep);
        if (i == 0) f.first_mark = h.mark;
    }
    return f;
}

const std::string summary_of_nothing =
    std::string(120, '-') + "\n" +
    " Number of sequences with more than      1 non-zero NN replys equals to      0\n"
    " Number of sequences with more than      1 repeats equals to                 0\n" +
    std::string(120, '-') + "\n";

TEST(Run, WritesEveryOutput) {
    scratch_dir dir;
    const ts1::weights wt = write_weights(dir.path(), 1);
    const std::vector<std::string> seqs = random_sequences(2, 300);
    write_file(dir / "STDIN", records_of(seqs) + "\n\nAB\n");
    const outcome o = run_program_in(dir.path(), "ignored arguments --help");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, read_file(dir / "Tempor.dat"));
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 303);
    // The run totals and the first record's mark, found by the literal scan
    // and hit finder (the records after them have no windows).
    const scored_sequences expected = literal_scores(wt, seqs);
    ASSERT_GT(expected.nz, 0);
    char totals[32];
    std::snprintf(totals, sizeof totals, "%7d%7d\n", expected.nrep, expected.nz);
    EXPECT_EQ(o.out.substr(o.out.size() - 53), "     303 AB          0      0    0.000" + std::string(totals));
    const std::string report = read_file(dir / "TestingResult.dat");
    EXPECT_NE(report.find("# Sequence=  300 (   >S0299 )"), std::string::npos);
    const std::string profile = read_file(dir / "STDOUT");
    EXPECT_EQ(profile.substr(0, 14), ">>S0000     " + std::string(1, expected.first_mark) + "\n");
    // The same outputs again with arguments or without: nothing depends on them.
    const outcome again = run_program_in(dir.path());
    EXPECT_EQ(again.out, o.out);
}

// Neither the threads, nor the size of the reads, nor how records are
// grouped into batches, nor the exponential changes a byte of any output.
TEST(Run, SameOutputsForEveryThreadCount) {
    scratch_dir dir;
    write_weights(dir.path(), 3);
    write_file(dir / "STDIN", "XXXX-" + random_records(4, 2500));
    const std::size_t read_block = ts1::run_config{}.read_block;
    const std::size_t batch = ts1::run_config{}.batch_residues;
    const auto vector = ts1::exp_path::automatic;
    const auto scalar = ts1::exp_path::scalar;
    const struct {
        int threads;
        std::size_t read_block, batch_residues;
        ts1::exp_path exp;
    } configs[] = {
        {1, read_block, batch, vector},
        {2, read_block, batch, vector},
        {7, read_block, batch, vector},
        {16, read_block, batch, vector},
        {1, 97, 16, vector},
        {3, 211, 100, vector},
        {16, 4093, 1, vector},
        {1, read_block, batch, scalar},
        {7, read_block, batch, scalar},
    };
    std::string reference[4];
    for (const auto& c : configs) {
        int fd = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ts1::run_config config{dir.path(), c.threads, fd};
        config.read_block = c.read_block;
        config.batch_residues = c.batch_residues;
        config.exp = c.exp;
        ASSERT_EQ(ts1::run_program(config), 0);
        ::close(fd);
        const std::string got[4] = {read_file(dir / "stdout.txt"), read_file(dir / "Tempor.dat"),
                                    read_file(dir / "TestingResult.dat"), read_file(dir / "STDOUT")};
        if (&c == &configs[0]) {
            for (int i = 0; i < 4; ++i) reference[i] = got[i];
            EXPECT_EQ(reference[0], reference[1]);
            EXPECT_GT(reference[3].size(), 1000000u);
        } else {
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(got[i] == reference[i])
                    << "output " << i << " with " << c.threads << " threads, reads of " << c.read_block
                    << ", batches of " << c.batch_residues << (c.exp == scalar ? ", scalar expf" : "");
            }
        }
    }
}

TEST(Run, EmptySequenceFileKeepsUntouchedOutputs) {
    scratch_dir dir;
    write_weights(dir.path(), 1);
    write_file(dir / "STDIN", "");
    write_file(dir / "Tempor.dat", "old scan table\n");
    write_file(dir / "TestingResult.dat", std::string(5000, 'x'));
    const outcome o = run_program_in(dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(read_file(dir / "Tempor.dat"), "old scan table\n");
    EXPECT_TRUE(fs::exists(dir / "STDOUT"));
    EXPECT_EQ(read_file(dir / "STDOUT"), "");
    EXPECT_EQ(read_file(dir / "TestingResult.dat"), summary_of_nothing);
}

TEST(Run, OldContentIsCutAtTheFirstLine) {
    scratch_dir dir;
    write_weights(dir.path(), 1);
    write_file(dir / "STDIN", "AB\n");
    write_file(dir / "Tempor.dat", std::string(10000, 'z'));
    write_file(dir / "STDOUT", std::string(10000, 'z'));
    const outcome o = run_program_in(dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(dir / "Tempor.dat"), "       1 AB          0      0    0.000      0      0\n");
    EXPECT_EQ(read_file(dir / "STDOUT"), ">AB          \n");
}

TEST(Run, OutputsMayBeDevices) {
    scratch_dir dir;
    write_weights(dir.path(), 1);
    write_file(dir / "STDIN", random_records(5, 20));
    fs::create_symlink("/dev/null", dir / "STDOUT");
    const outcome o = run_program_in(dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, read_file(dir / "Tempor.dat"));
    EXPECT_TRUE(fs::is_symlink(dir / "STDOUT"));
}

// One failure per row: the message, and exactly which files exist afterwards.
TEST(Run, FailuresEndTheRunAndLeaveTheFilesAsTheyWere) {
    const struct {
        const char* what;
        void (*prepare)(const fs::path&);
        const char* message;
        std::set<std::string> files_after;
    } cases[] = {
        {"missing Weights2",
         [](const fs::path& d) { fs::remove(d / "Weights2"); },
         "testingShift1: Weights2: cannot open: No such file or directory\n",
         {"Weights1", "STDIN", "Tempor.dat"}},
        {"missing Weights1",
         [](const fs::path& d) { fs::remove(d / "Weights1"); },
         "testingShift1: Weights1: cannot open: No such file or directory\n",
         {"Weights2", "STDIN", "Tempor.dat"}},
        {"Weights1 one value short",
         [](const fs::path& d) { write_file(d / "Weights1", test_support::weight_text("", 0, 1000999)); },
         "testingShift1: Weights1: value 1001000 of 1001000 is missing (file ends at line 62563)\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat"}},
        {"Weights2 holds garbage",
         [](const fs::path& d) { write_file(d / "Weights2", "1 2 3 4 five\n"); },
         "testingShift1: Weights2: value 5 is not a number: \"five\" (line 1)\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat"}},
        {"missing STDIN",
         [](const fs::path& d) { fs::remove(d / "STDIN"); },
         "testingShift1: STDIN: cannot open: No such file or directory\n",
         {"Weights1", "Weights2", "Tempor.dat"}},
        {"STDIN a directory",
         [](const fs::path& d) {
             fs::remove(d / "STDIN");
             fs::create_directory(d / "STDIN");
         },
         "testingShift1: STDIN: cannot open: Is a directory\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat"}},
        {"STDOUT a directory",
         [](const fs::path& d) { fs::create_directory(d / "STDOUT"); },
         "testingShift1: STDOUT: cannot open: Is a directory\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat", "TestingResult.dat", "STDOUT"}},
        {"TestingResult.dat a directory",
         [](const fs::path& d) { fs::create_directory(d / "TestingResult.dat"); },
         "testingShift1: TestingResult.dat: cannot open: Is a directory\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat", "TestingResult.dat"}},
        {"Tempor.dat a directory",
         [](const fs::path& d) {
             fs::remove(d / "Tempor.dat");
             fs::create_directory(d / "Tempor.dat");
         },
         "testingShift1: Tempor.dat: cannot open: Is a directory\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat", "TestingResult.dat", "STDOUT"}},
        {"Weights1 a directory",
         [](const fs::path& d) {
             fs::remove(d / "Weights1");
             fs::create_directory(d / "Weights1");
         },
         "testingShift1: Weights1: cannot open: Is a directory\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat"}},
        {"Weights2 cut in the middle of its last number",
         [](const fs::path& d) { write_file(d / "Weights2", test_support::weight_text("", 0, 2001) + "1.5e"); },
         "testingShift1: Weights2: value 2002 is not a number: \"1.5e\" (line 126)\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat"}},
        {"Weights1 empty",
         [](const fs::path& d) { write_file(d / "Weights1", ""); },
         "testingShift1: Weights1: value 1 of 1001000 is missing (file ends at line 0)\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat"}},
        {"Weights1 with an empty value",
         [](const fs::path& d) { write_file(d / "Weights1", "1, ,2" + test_support::weight_text("", 0, 1001000)); },
         "testingShift1: Weights1: value 2 is empty (line 1)\n",
         {"Weights1", "Weights2", "STDIN", "Tempor.dat"}},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        write_weights(dir.path(), 1);
        write_file(dir / "STDIN", random_records(6, 5));
        write_file(dir / "Tempor.dat", "old\n");
        c.prepare(dir.path());
        const outcome o = run_program_in(dir.path());
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_EQ(o.err, c.message) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        EXPECT_EQ(files_in(dir.path()), c.files_after) << c.what;
        if (fs::is_regular_file(dir / "Tempor.dat")) {
            EXPECT_EQ(read_file(dir / "Tempor.dat"), "old\n") << c.what;
        }
        if (fs::is_regular_file(dir / "STDOUT")) {
            EXPECT_EQ(read_file(dir / "STDOUT"), "") << c.what;
        }
        if (fs::is_regular_file(dir / "TestingResult.dat")) {
            EXPECT_EQ(read_file(dir / "TestingResult.dat"), "") << c.what;
        }
    }
}

// An output that is one of the inputs, through any kind of link, is refused
// before any output is opened: the inputs keep every byte, no output is
// created, and an output that existed keeps its content.
TEST(Run, OutputThatIsAnInputIsRefused) {
    const char* const inputs[] = {"Weights1", "Weights2", "STDIN"};
    const char* const outputs[] = {"TestingResult.dat", "STDOUT", "Tempor.dat"};
    struct link_case {
        std::string what;
        std::function<void(const fs::path&)> prepare;
        std::string message;
    };
    const auto refused = [](const std::string& output, const std::string& input) {
        return "testingShift1: " + output + ": is the same file as the input " + input + "; nothing was written\n";
    };
    std::vector<link_case> cases;
    // Every output against every input, by a symbolic link and by a hard link.
    for (const char* output : outputs) {
        for (const char* input : inputs) {
            const std::string o = output, i = input;
            cases.push_back({o + " a symbolic link to " + i,
                             [o, i](const fs::path& d) { fs::create_symlink(i, d / o); }, refused(o, i)});
            cases.push_back({o + " a hard link to " + i, [o, i](const fs::path& d) { fs::create_hard_link(d / i, d / o); },
                             refused(o, i)});
        }
    }
    const std::vector<link_case> more = {
        {"Tempor.dat a chain of symbolic links to STDIN",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             fs::create_symlink("../STDIN", d / "sub" / "last");
             fs::create_symlink("sub/last", d / "first");
             fs::create_symlink("first", d / "Tempor.dat");
         },
         refused("Tempor.dat", "STDIN")},
        {"STDIN a symbolic link elsewhere, STDOUT a hard link to its target",
         [](const fs::path& d) {
             fs::create_directory(d / "data");
             fs::rename(d / "STDIN", d / "data" / "seqs");
             fs::create_symlink("data/seqs", d / "STDIN");
             fs::create_hard_link(d / "data" / "seqs", d / "STDOUT");
         },
         refused("STDOUT", "STDIN")},
        {"two outputs on inputs: the first opened is named",
         [](const fs::path& d) {
             fs::create_symlink("Weights1", d / "Tempor.dat");
             fs::create_symlink("STDIN", d / "STDOUT");
         },
         refused("STDOUT", "STDIN")},
        {"one file under both weight names: the first input is named",
         [](const fs::path& d) {
             fs::remove(d / "Weights2");
             fs::create_hard_link(d / "Weights1", d / "Weights2");
             fs::create_symlink("Weights2", d / "TestingResult.dat");
         },
         refused("TestingResult.dat", "Weights1")},
        // The checks that come first keep their messages.
        {"STDIN missing, Tempor.dat a link to Weights1",
         [](const fs::path& d) {
             fs::remove(d / "STDIN");
             fs::create_symlink("Weights1", d / "Tempor.dat");
         },
         "testingShift1: STDIN: cannot open: No such file or directory\n"},
        {"Weights2 missing, STDOUT a dangling link where it was",
         [](const fs::path& d) {
             fs::remove(d / "Weights2");
             fs::create_symlink("Weights2", d / "STDOUT");
         },
         "testingShift1: Weights2: cannot open: No such file or directory\n"},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const link_case& c : cases) {
        scratch_dir dir;
        write_weights(dir.path(), 1);
        write_file(dir / "STDIN", random_records(6, 5));
        c.prepare(dir.path());
        std::map<std::string, std::string> before;
        const std::set<std::string> names_before = files_in(dir.path());
        for (const std::string& name : names_before) {
            if (fs::is_regular_file(dir / name)) before[name] = read_file(dir / name);
        }
        const outcome o = run_program_in(dir.path());
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_EQ(o.err, c.message) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        EXPECT_EQ(files_in(dir.path()), names_before) << c.what;
        for (const auto& [name, bytes] : before) {
            EXPECT_TRUE(read_file(dir / name) == bytes) << c.what << ": " << name << " changed";
        }
    }
}

// Standard output that the shell opened on an input (">> Weights1",
// "1<> STDIN") is refused as an output file would be: the scan table would
// otherwise be appended to a weight file, or written over the sequences
// while they are read.
TEST(Run, StandardOutputThatIsAnInputIsRefused) {
    const struct {
        const char* redirect;
        const char* input;
    } cases[] = {
        {">> Weights1", "Weights1"},
        {">> Weights2", "Weights2"},
        {"1<> STDIN", "STDIN"},
        {">> STDIN", "STDIN"},
        {">> seqs", "STDIN"},  // STDIN is a link to seqs
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        write_weights(dir.path(), 1);
        write_file(dir / "seqs", random_records(6, 5));
        fs::create_symlink("seqs", dir / "STDIN");
        std::map<std::string, std::string> before;
        for (const std::string& name : files_in(dir.path())) before[name] = read_file(dir / name);
        const std::string cmd = "cd '" + dir.path().string() + "' && '" + std::string(TS1_PROGRAM) + "' " +
                                c.redirect + " 2>err.txt";
        const int raw = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << c.redirect;
        EXPECT_EQ(read_file(dir / "err.txt"), std::string("testingShift1: standard output: is the same file as the "
                                                          "input ") +
                                                  c.input + "; nothing was written\n")
            << c.redirect;
        fs::remove(dir / "err.txt");
        std::map<std::string, std::string> after;
        for (const std::string& name : files_in(dir.path())) after[name] = read_file(dir / name);
        EXPECT_TRUE(after == before) << c.redirect;
    }
}

// A name that leads to no file is no input: the output is created through
// it as before. A character device has no bytes to overwrite: "STDIN" and an
// output may both be /dev/null.
TEST(Run, DanglingLinkAndSharedDeviceAreWritten) {
    scratch_dir dir;
    write_weights(dir.path(), 1);
    write_file(dir / "STDIN", random_records(5, 20));
    fs::create_directory(dir / "results");
    fs::create_symlink("results/scan.txt", dir / "Tempor.dat");
    fs::create_symlink("results/chain", dir / "STDOUT");
    fs::create_symlink("profile.txt", dir / "results" / "chain");
    const outcome o = run_program_in(dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(fs::is_symlink(dir / "Tempor.dat"));
    EXPECT_EQ(read_file(dir / "results" / "scan.txt"), o.out);
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 20);
    EXPECT_TRUE(read_file(dir / "results" / "profile.txt").starts_with(">>S0000"));

    scratch_dir empty;
    write_weights(empty.path(), 1);
    fs::create_symlink("/dev/null", empty / "STDIN");
    fs::create_symlink("/dev/null", empty / "STDOUT");
    const outcome e = run_program_in(empty.path());
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(read_file(empty / "TestingResult.dat"), summary_of_nothing);
}

// Permissions stop an ordinary user, not the superuser, so under the
// superuser the program runs as the unprivileged user "nobody".
TEST(Run, UnreadableAndReadOnlyFiles) {
    const std::string prefix = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    const struct {
        const char* file;
        fs::perms perms;
        const char* message;
    } cases[] = {
        {"Weights1", fs::perms::none, "testingShift1: Weights1: cannot open: Permission denied\n"},
        {"Weights2", fs::perms::none, "testingShift1: Weights2: cannot open: Permission denied\n"},
        {"STDIN", fs::perms::none, "testingShift1: STDIN: cannot open: Permission denied\n"},
        {"TestingResult.dat", fs::perms::owner_read,
         "testingShift1: TestingResult.dat: cannot open: Permission denied\n"},
        {"STDOUT", fs::perms::owner_read, "testingShift1: STDOUT: cannot open: Permission denied\n"},
        {"Tempor.dat", fs::perms::owner_read, "testingShift1: Tempor.dat: cannot open: Permission denied\n"},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        fs::permissions(dir.path(), fs::perms::all);
        write_weights(dir.path(), 1);
        write_file(dir / "STDIN", random_records(6, 5));
        write_file(dir / c.file, fs::exists(dir / c.file) ? read_file(dir / c.file) : "old\n");
        const std::string before = read_file(dir / c.file);
        fs::permissions(dir / c.file, c.perms);
        const outcome o = run_program_in(dir.path(), "", prefix);
        EXPECT_EQ(o.status, 1) << c.file;
        EXPECT_EQ(o.err, c.message) << c.file;
        EXPECT_EQ(o.out, "") << c.file;
        fs::permissions(dir / c.file, fs::perms::owner_all);
        EXPECT_EQ(read_file(dir / c.file), before) << c.file;
    }
}

// Standard output closed: the scan table cannot be written, which is a
// failure, and no output file takes its place.
TEST(Run, ClosedStandardOutput) {
    scratch_dir dir;
    write_weights(dir.path(), 1);
    write_file(dir / "STDIN", random_records(8, 4));
    const std::string cmd = "cd '" + dir.path().string() + "' && '" + std::string(TS1_PROGRAM) + "' 2>err.txt >&-";
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    EXPECT_EQ(read_file(dir / "err.txt"), "testingShift1: standard output: cannot write: Bad file descriptor\n");
    EXPECT_EQ(read_file(dir / "TestingResult.dat"), "");
    EXPECT_EQ(read_file(dir / "Tempor.dat"), "");
}

// A file-size limit (ulimit -f, a batch system's) that a write would pass:
// the write fails as any other, with one line and status 1, rather than the
// process dying of SIGXFSZ as from a crash.
TEST(Run, FileSizeLimitIsAFailedWrite) {
    scratch_dir dir;
    write_weights(dir.path(), 1);
    write_file(dir / "STDIN", random_records(9, 400));
    // 64 blocks of 512 bytes: the report of the first batch passes them,
    // its scan table, written before it, does not.
    const outcome o = run_program_in(dir.path(), "", "ulimit -f 64;");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "testingShift1: TestingResult.dat: cannot write: File too large\n");
    EXPECT_EQ(fs::file_size(dir / "TestingResult.dat"), 64u * 512u);
    EXPECT_EQ(read_file(dir / "Tempor.dat"), o.out);
    EXPECT_GT(o.out.size(), 0u);
}

// A write that fails ends the run; the files written before it keep their lines.
TEST(Run, FailedWriteIsReported) {
    for (const char* target : {"Tempor.dat", "TestingResult.dat", "STDOUT"}) {
        scratch_dir dir;
        write_weights(dir.path(), 1);
        write_file(dir / "STDIN", random_records(7, 3));
        fs::create_symlink("/dev/full", dir / target);
        const outcome o = run_program_in(dir.path());
        EXPECT_EQ(o.status, 1) << target;
        EXPECT_EQ(o.err, std::string("testingShift1: ") + target + ": cannot write: No space left on device\n");
        // Standard output comes first of a sequence's lines: it holds them.
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 3) << target;
        if (std::string(target) != "Tempor.dat") {
            EXPECT_EQ(read_file(dir / "Tempor.dat"), o.out);
        }
    }
    // The same while many batches are being scored on every CPU: the run
    // stops at once and cleanly, whatever batch each thread holds.
    scratch_dir dir;
    write_weights(dir.path(), 1);
    write_file(dir / "STDIN", random_records(8, 4000));
    fs::create_symlink("/dev/full", dir / "TestingResult.dat");
    const outcome o = run_program_in(dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "testingShift1: TestingResult.dat: cannot write: No space left on device\n");
    EXPECT_EQ(read_file(dir / "Tempor.dat"), o.out);
    EXPECT_GT(o.out.size(), 0u);
}

// "STDIN" that fails to read after some records (a socket whose peer went
// away): the records read before the failure are scored and written, the
// record being read is not, and the run summary is not written.
TEST(Run, ReadFailureKeepsTheRecordsReadBeforeIt) {
    const std::string records = random_records(9, 60);
    scratch_dir whole;
    write_weights(whole.path(), 2);
    write_file(whole / "STDIN", records);
    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(ts1::run_program({whole.path(), 1, null_out}), 0);
    ::close(null_out);
    const std::string report = read_file(whole / "TestingResult.dat");
    const std::string summary = std::string(120, '-') + "\n Number of sequences";
    ASSERT_NE(report.rfind(summary), std::string::npos);
    const std::string report_blocks = report.substr(0, report.rfind(summary));

    for (const int threads : {1, 4}) {
        scratch_dir dir;
        write_weights(dir.path(), 2);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const std::string sent = records + ">part  ACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWY";
        ASSERT_EQ(::write(ends[0], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        // Data left unread at a closing end resets the connection: the
        // reader gets the bytes sent, then the error.
        ASSERT_EQ(::write(ends[1], "x", 1), 1);
        ::close(ends[0]);
        const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ts1::run_config config{dir.path(), threads, out};
        config.stdin_fd = ends[1];
        testing::internal::CaptureStderr();
        const int status = ts1::run_program(config);
        const std::string err = testing::internal::GetCapturedStderr();
        ::close(out);
        EXPECT_EQ(status, 1) << threads;
        EXPECT_EQ(err, "testingShift1: STDIN: cannot read: Connection reset by peer\n");
        EXPECT_TRUE(read_file(dir / "out.txt") == read_file(whole / "Tempor.dat")) << threads;
        EXPECT_TRUE(read_file(dir / "Tempor.dat") == read_file(whole / "Tempor.dat")) << threads;
        EXPECT_TRUE(read_file(dir / "STDOUT") == read_file(whole / "STDOUT")) << threads;
        EXPECT_TRUE(read_file(dir / "TestingResult.dat") == report_blocks) << threads;
    }
}

// "STDOUT" a FIFO: the profile goes through it in record order, the same
// bytes as into a file, at one thread and at several.
TEST(Run, ProfileThroughAFifo) {
    const std::string records = random_records(10, 1500);
    scratch_dir whole;
    write_weights(whole.path(), 4);
    write_file(whole / "STDIN", records);
    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(ts1::run_program({whole.path(), 4, null_out}), 0);
    const std::string profile = read_file(whole / "STDOUT");
    ASSERT_GT(profile.size(), 1000000u);
    for (const int threads : {1, 8}) {
        scratch_dir dir;
        write_weights(dir.path(), 4);
        write_file(dir / "STDIN", records);
        ASSERT_EQ(::mkfifo((dir / "STDOUT").c_str(), 0644), 0);
        std::string got;
        std::thread reader([&] {
            const int fd = ::open((dir / "STDOUT").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            char buf[1 << 16];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            ::close(fd);
        });
        const int status = ts1::run_program({dir.path(), threads, null_out});
        // A run that failed before opening the FIFO leaves the reader
        // waiting for a writer: this one ends its wait.
        if (const int w = ::open((dir / "STDOUT").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) ::close(w);
        reader.join();
        EXPECT_EQ(status, 0) << threads;
        EXPECT_TRUE(got == profile) << threads << " threads: " << got.size() << " bytes, not " << profile.size();
        EXPECT_EQ(fs::status(dir / "STDOUT").type(), fs::file_type::fifo);
        EXPECT_TRUE(read_file(dir / "TestingResult.dat") == read_file(whole / "TestingResult.dat")) << threads;
    }
    ::close(null_out);
}

// What a run whose profile could not be written to its end leaves, against
// the outputs of the whole run in `whole`: each file holds the lines of the
// first records in order, with no hole; the scan table and the report hold
// the same records, those of the batches written, and the profile those
// records' lines but for the last one's, which its write may have cut short.
void expect_batches_in_order(const fs::path& dir, const fs::path& whole, const std::string& what) {
    const std::string profile = read_file(dir / "STDOUT");
    const std::string full_profile = read_file(whole / "STDOUT");
    const std::string tempor = read_file(dir / "Tempor.dat");
    const std::string report = read_file(dir / "TestingResult.dat");
    EXPECT_LT(profile.size(), full_profile.size()) << what;
    EXPECT_TRUE(full_profile.starts_with(profile)) << what << ": the profile is not the whole run's first bytes";
    EXPECT_TRUE(read_file(whole / "Tempor.dat").starts_with(tempor)) << what;
    EXPECT_TRUE(read_file(whole / "TestingResult.dat").starts_with(report)) << what;
    const auto lines = std::count(tempor.begin(), tempor.end(), '\n');
    EXPECT_GT(lines, 0) << what << ": no batch was written before the failure";
    EXPECT_TRUE(tempor.empty() || tempor.back() == '\n') << what;
    std::ptrdiff_t blocks = 0;
    for (std::size_t at = report.find("# Sequence="); at != std::string::npos;
         at = report.find("# Sequence=", at + 1)) {
        ++blocks;
    }
    EXPECT_EQ(blocks, lines) << what;
    // Header lines of the profile: one per record.
    std::ptrdiff_t headers = profile.starts_with('>') ? 1 : 0;
    for (std::size_t at = profile.find("\n>"); at != std::string::npos; at = profile.find("\n>", at + 1)) ++headers;
    EXPECT_LE(headers, lines) << what;
    EXPECT_GT(headers, 0) << what;
}

// The whole run's outputs of `records`, on every CPU, in a folder of its own.
void run_whole(const scratch_dir& whole, const std::string& records) {
    write_weights(whole.path(), 5);
    write_file(whole / "STDIN", records);
    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(ts1::run_program({whole.path(), 0, null_out}), 0);
    ::close(null_out);
}

// A limit on the size of the process's files stops the profile in the
// middle of a run, at one thread and on every CPU: the run ends with the
// ordinary write error, and the files hold the batches written in order.
TEST(Run, WriteErrorMidRunLeavesTheBatchesWrittenInOrder) {
    const std::string records = random_records(11, 4000);
    scratch_dir whole;
    run_whole(whole, records);
    for (const int threads : {1, 0}) {
        const std::string what = threads == 1 ? "one thread" : "every CPU";
        scratch_dir dir;
        write_weights(dir.path(), 5);
        write_file(dir / "STDIN", records);
        const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const ts1::run_config config{dir.path(), threads, out};
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A write past the limit then fails with EFBIG instead of ending
            // the process.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{3 << 20, 3 << 20};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::dup2(err, 2) != 2) std::_Exit(99);
            std::_Exit(ts1::run_program(config));
        }
        int raw = 0;
        ASSERT_EQ(::waitpid(child, &raw, 0), child);
        ::close(out);
        ::close(err);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << what << ": status " << raw;
        EXPECT_EQ(read_file(dir / "err.txt"), "testingShift1: STDOUT: cannot write: File too large\n") << what;
        EXPECT_EQ(read_file(dir / "out.txt"), read_file(dir / "Tempor.dat")) << what;
        EXPECT_EQ(fs::file_size(dir / "STDOUT"), std::uintmax_t{3} << 20) << what << ": the write stops at the limit";
        expect_batches_in_order(dir.path(), whole.path(), what);
    }
}

// "STDOUT" on a device that fills up in the middle of a run on every CPU (a
// small tmpfs, mounted in a mount namespace of the run's own, which takes
// the privileges to make one): "No space left on device", and the files
// hold the batches written in order.
TEST(Run, FullDeviceMidRunLeavesTheBatchesWrittenInOrder) {
    const std::string records = random_records(12, 4000);
    scratch_dir whole;
    run_whole(whole, records);
    scratch_dir dir;
    write_weights(dir.path(), 5);
    write_file(dir / "STDIN", records);
    fs::create_directory(dir / "small");
    fs::create_symlink("small/profile", dir / "STDOUT");
    const std::string small = (dir / "small").string();
    // Standard error's file is made only once the device is there.
    const std::string cmd = "unshare --mount sh -c \"mount -t tmpfs -o size=3m tmpfs '" + small +
                            "' 2>/dev/null || exit 77; cd '" + dir.path().string() + "' && '" + TS1_PROGRAM +
                            "' > out.txt 2> err.txt; status=\\$?; cp small/profile profile.txt; exit \\$status\" " +
                            "2>/dev/null";
    const int raw = std::system(cmd.c_str());
    if (!fs::exists(dir / "err.txt")) {
        GTEST_SKIP() << "no small device to fill: unshare --mount and mount -t tmpfs need the privileges to make one";
    }
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(read_file(dir / "err.txt"), "testingShift1: STDOUT: cannot write: No space left on device\n");
    EXPECT_EQ(read_file(dir / "out.txt"), read_file(dir / "Tempor.dat"));
    // The profile as the device held it, beside the other files.
    fs::remove(dir / "STDOUT");
    fs::rename(dir / "profile.txt", dir / "STDOUT");
    expect_batches_in_order(dir.path(), whole.path(), "a full device");
}

}  // namespace
