#include "testingshift1/weight_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testingshift1/network.hpp"
#include "test_support.hpp"
#include "weight_notation.hpp"

namespace {

using namespace ts1;
using test_support::scratch_dir;
using test_support::write_file;

std::string read_values(const std::string& text, long count, std::vector<float>* out = nullptr,
                        std::size_t block = weight_block);

// Any decimal item becomes the float strtof gives, however many digits, on
// its own and inside a file (where the common items take a quicker route).
TEST(WeightNotation, NearestFloatLikeStrtof) {
    std::mt19937 rng(7);
    std::string file;
    std::vector<float> expected_values;
    for (int i = 0; i < 100000; ++i) {
        std::string item;
        if (rng() % 2) item += '-';
        const int int_digits = static_cast<int>(rng() % 12);
        for (int d = 0; d < int_digits; ++d) item += static_cast<char>('0' + rng() % 10);
        item += '.';
        const int frac_digits = static_cast<int>(rng() % (i % 100 == 0 ? 500 : 15)) + (int_digits == 0 ? 1 : 0);
        for (int d = 0; d < frac_digits; ++d) item += static_cast<char>('0' + rng() % 10);
        if (rng() % 2) {
            item += 'e';
            item += std::to_string(static_cast<int>(rng() % 100) - 60);
        }
        float v = 0;
        ASSERT_TRUE(parse_weight(item, v)) << item;
        const float expected = std::strtof(item.c_str(), nullptr);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(expected)) << item;
        file += item + (i % 7 == 0 ? "\n" : " ");
        expected_values.push_back(expected);
    }
    std::vector<float> read;
    ASSERT_EQ(read_values(file, static_cast<long>(expected_values.size()), &read), "");
    for (std::size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(read[i]), std::bit_cast<std::uint32_t>(expected_values[i])) << i;
    }
}

// Reads `count` values from text written to a scratch file; returns the
// error message, or "" when the read succeeded (values in *out).
std::string read_values(const std::string& text, long count, std::vector<float>* out, std::size_t block) {
    scratch_dir dir;
    write_file(dir / "W", text);
    try {
        input_file f(dir / "W", "Weights1");
        auto v = read_weight_values(f, count, count, 1, block);
        if (out != nullptr) *out = v;
        return "";
    } catch (const ts1::error& e) {
        return e.what();
    }
}

TEST(WeightFile, SeparatorsAndNotations) {
    std::vector<float> v;
    ASSERT_EQ(read_values("  1,2\t3\r\n4 , 5\n\n6,\n7 2D0 .5 5. +3 -1e-2 inf", 12, &v), "");
    const std::vector<float> expected = {1, 2, 3, 4, 5, 6, 7, 2, 0.5f, 5, 3, -0.01f};
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 11),
              std::vector<float>(expected.begin(), expected.begin() + 11));
    EXPECT_EQ(v[11], -0.01f);
    // Nothing after the last needed value is read: junk there is no error.
    ASSERT_EQ(read_values("1 2 3 junk,,", 3, &v), "");
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3}));
}

TEST(WeightFile, ErrorsNameTheValue) {
    const struct {
        const char* text;
        long count;
        const char* message;
    } bad[] = {
        {"1 2 3\n4\n", 5, "Weights1: value 5 of 5 is missing (file ends at line 2)"},
        {"", 1, "Weights1: value 1 of 1 is missing (file ends at line 0)"},
        {"1 2\n3", 4, "Weights1: value 4 of 4 is missing (file ends at line 2)"},
        {"1 2,\n", 3, "Weights1: value 3 of 3 is missing (file ends at line 1)"},
        {"1\n2 x3 4", 4, "Weights1: value 3 is not a number: \"x3\" (line 2)"},
        {"1 2 3.0abc", 3, "Weights1: value 3 is not a number: \"3.0abc\" (line 1)"},
        {"1,,2", 3, "Weights1: value 2 is empty (line 1)"},
        {"1, ,2", 3, "Weights1: value 2 is empty (line 1)"},
        {"1,\n,2", 3, "Weights1: value 2 is empty (line 2)"},
        {",1 2", 2, "Weights1: value 1 is empty (line 1)"},
        {"1 \x01\xff", 2, "Weights1: value 2 is not a number: \"\\x01\\xff\" (line 1)"},
    };
    for (const auto& c : bad) EXPECT_EQ(read_values(c.text, c.count), c.message) << c.text;
}

TEST(WeightFile, LongValuesAndManyValues) {
    std::vector<float> v;
    const std::string digits500 = "0." + std::string(499, '3');
    ASSERT_EQ(read_values(digits500 + " 7", 2, &v), "");
    EXPECT_EQ(v[0], std::strtof(digits500.c_str(), nullptr));
    EXPECT_EQ(v[1], 7.0f);
    // Values that straddle the reader's buffer boundaries.
    std::string many;
    for (int i = 0; i < 300000; ++i) many += std::to_string(i % 1000) + ".25 ";
    ASSERT_EQ(read_values(many, 300000, &v), "");
    for (int i = 0; i < 300000; ++i)
        ASSERT_EQ(v[static_cast<std::size_t>(i)], static_cast<float>(i % 1000) + 0.25f) << i;
    // Items of any length, also longer than the reader's buffer (2 MiB):
    // read in pieces, the nearest float all the same.
    const std::string big(3 << 20, '1');
    const std::string tiny = "0." + std::string(5 << 20, '0') + "1e5242879";  // 10^-5242881 × 10^5242879
    const float ninth = std::strtof(("0." + std::string(60, '1')).c_str(), nullptr);
    const float ten_ninths = std::strtof(("1." + std::string(60, '1')).c_str(), nullptr);
    const std::string junk_after = std::string(3 << 20, '7') + "x";
    const struct {
        std::string item;
        bool ok;
        float value;
    } long_items[] = {
        {std::string(70000, '0'), true, 0.0f},
        {"-" + std::string(70000, '0') + "2.5", true, -2.5f},
        {big, true, INFINITY},
        {"0." + big, true, ninth},
        {big + "e-3145727", true, ten_ninths},
        {big + "." + big + "D-3145728", true, ninth},
        {"-" + std::string(3 << 20, '0') + ".5", true, -0.5f},
        {tiny, true, 0.01f},
        {big + ".", true, INFINITY},
        {junk_after, false, 0},
        {big + "e", false, 0},
        {"." + std::string(3 << 20, 'a'), false, 0},
    };
    for (const auto& c : long_items) {
        for (const std::string& text : {c.item + " 9", "1\n" + c.item}) {
            const bool first = text[0] != '1' || text[1] != '\n';
            std::vector<float> got;
            const std::string err = read_values(text, 2, &got);
            if (!c.ok) {
                EXPECT_NE(err.find(first ? "value 1 is not a number" : "value 2 is not a number"), std::string::npos)
                    << err;
                continue;
            }
            ASSERT_EQ(err, "") << c.item.substr(0, 30);
            const float value = got[first ? 0 : 1];
            EXPECT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(c.value))
                << c.item.substr(0, 30);
            if (first) {
                EXPECT_EQ(got[1], 9.0f);
            }
        }
    }
    // Separator runs longer than the read buffer, with their commas counted
    // across the buffer's ends.
    const std::string blanks_run(3 << 20, ' ');
    EXPECT_EQ(read_values(blanks_run + "1," + blanks_run + "2" + blanks_run, 2), "");
    EXPECT_EQ(read_values(blanks_run + ",1 2", 2), "Weights1: value 1 is empty (line 1)");
    EXPECT_EQ(read_values("1" + std::string((2 << 20) - 2, ' ') + ",  ," + blanks_run + "2", 2),
              "Weights1: value 2 is empty (line 1)");
    EXPECT_EQ(read_values("1 " + std::string(5 << 20, '\n'), 2),
              "Weights1: value 2 of 2 is missing (file ends at line 5242880)");
    // Only checked, not kept: a long item after the values kept.
    EXPECT_EQ(read_values("1 " + big + " 3", 3), "");
}

// The read size only decides where the file is cut into blocks: items,
// comma runs and line counts carry across every cut, down to one byte.
TEST(WeightFile, SameValuesAndErrorsWhateverTheReadSize) {
    const std::string long_item = "-" + std::string(40, '0') + "1.5" + std::string(30, '0');
    const struct {
        std::string text;
        long count;
        const char* message;
        std::vector<float> values;
    } cases[] = {
        {"  1,2\t3\r\n4 , 5\n\n6,\n7 2D0 .5 5. +3 -inf", 12, "", {1, 2, 3, 4, 5, 6, 7, 2, 0.5f, 5, 3, -INFINITY}},
        {"NaN\n+Infinity 1", 3, "", {NAN, INFINITY, 1}},
        {long_item + " ,\n " + long_item + "\n12.75e-1", 3, "", {-1.5f, -1.5f, 1.275f}},
        {"1 2 3 junk,,", 3, "", {1, 2, 3}},
        {"1\n2 x3 4", 4, "Weights1: value 3 is not a number: \"x3\" (line 2)", {}},
        {"1,\n   ,2", 3, "Weights1: value 2 is empty (line 2)", {}},
        // A long item is shown by its first 40 characters.
        {"1 " + long_item + "x 3",
         3,
         "Weights1: value 2 is not a number: \"-000000000000000000000000000000000000000...\" (line 1)",
         {}},
        {"1 2,\n\n", 3, "Weights1: value 3 of 3 is missing (file ends at line 2)", {}},
    };
    for (const auto& c : cases) {
        for (const std::size_t block :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}, weight_block}) {
            std::vector<float> got;
            const std::string err = read_values(c.text, c.count, &got, block);
            EXPECT_EQ(err, c.message) << c.text << " in blocks of " << block;
            if (err.empty()) {
                ASSERT_EQ(got.size(), c.values.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(c.values[i]))
                        << c.text << " value " << i + 1 << " in blocks of " << block;
                }
            }
        }
    }
}

TEST(WeightFile, LoadOpensBothFilesFirst) {
    scratch_dir dir;
    write_file(dir / "Weights1", "1 2 3");  // far too short
    try {
        load_weights(dir.path());
        FAIL() << "missing Weights2 not reported";
    } catch (const ts1::error& e) {
        EXPECT_EQ(std::string(e.what()), "Weights2: cannot open: No such file or directory");
    }
}

// Only the values that take part are kept; the others must be numbers but
// may be anything else, NaN and infinities included.
TEST(WeightFile, ValuesOutsideTheUsedBlockAreReadButNotKept) {
    std::string w1;
    for (long i = 1; i <= w_values; ++i) {
        const long col = (i - 1) / w_rows + 1;
        const long row = (i - 1) % w_rows;
        if (col <= 3 && row <= 780) {
            w1 += std::to_string(i % 7) + ".5";
        } else {
            w1 += (i % 3 == 0) ? "nan" : (i % 3 == 1 ? "-inf" : "1e99");
        }
        w1 += (i % 9 == 0) ? "\n" : " ";
    }
    scratch_dir dir;
    write_file(dir / "Weights1", w1);
    write_file(dir / "Weights2", "1 2 3 4 nan inf" + std::string(1996, ' ') + test_support::weight_text("", 0, 1996));
    for (int threads : {1, 3, 16}) {
        const weights wt = load_weights(dir.path(), threads);
        ASSERT_EQ(wt.w.size(), static_cast<std::size_t>(w_kept));
        for (int n = 1; n <= 3; ++n) {
            for (int q = 0; q <= 780; ++q) {
                const long i = (n - 1) * w_rows + q + 1;
                ASSERT_EQ(wt.W(q, n), static_cast<float>(i % 7) + 0.5f) << q << " " << n;
            }
        }
        EXPECT_EQ(wt.w2, (std::vector<float>{1, 2, 3, 4}));
    }
}

// Faults are found wherever they lie in a large file, on any number of
// threads, and the first one in file order is reported.
TEST(WeightFile, FaultsAnywhereInALargeFile) {
    const long count = 600000;
    for (long at : {2L, 2783L, 2784L, 300000L, 599999L, 600000L}) {
        for (const char* bad : {"x", ",,"}) {
            std::string text;
            for (long i = 1; i <= count + 5; ++i) {
                text += (i == at && bad[0] == 'x') ? "1.5x" : "-1.25e-3";
                text += (i + 1 == at && bad[0] == ',') ? " , , " : (i % 5 == 0 ? "\n" : " ");
                if (i == at + 1000) text += "garbage ,, ";  // a later fault is not reported
            }
            const long line = (at - 1) / 5 + 1;
            const std::string expected = bad[0] == 'x'
                                             ? "Weights1: value " + std::to_string(at) +
                                                   " is not a number: \"1.5x\" (line " + std::to_string(line) + ")"
                                             : "Weights1: value " + std::to_string(at) + " is empty (line " +
                                                   std::to_string((at - 2) / 5 + 1) + ")";
            for (int threads : {1, 4, 16}) {
                scratch_dir dir;
                write_file(dir / "W", text);
                input_file f(dir / "W", "Weights1");
                try {
                    read_weight_values(f, count, w_kept, threads);
                    ADD_FAILURE() << "no fault reported at " << at;
                } catch (const ts1::error& e) {
                    EXPECT_EQ(std::string(e.what()), expected) << threads << " threads";
                }
            }
        }
    }
}

// Weight files of a network whose used values are all different.
struct network_files {
    std::string w1, w2;
    network_files() {
        for (long i = 0; i < w_values; ++i) w1 += i < w_kept ? std::to_string((i % 97) * 0.01 - 0.4) + " " : "0\n";
        w2 = "-1.5 2 -0.5 1.25 " + test_support::weight_text("", 0, w2_values - 4);
    }
};

// The same network from two files, from a folder, and from two buffers;
// each names the weights in its messages as its caller knows them. The
// network holds its own floats, so one built from a temporary stays valid.
TEST(LoadNetwork, FromFilesFolderOrBytes) {
    const network_files files;
    scratch_dir dir;
    write_file(dir / "Weights1", files.w1);
    write_file(dir / "Weights2", files.w2);
    write_file(dir / "w1.txt", files.w1);
    write_file(dir / "w2.txt", files.w2);
    const window_net from_dir = load_network_dir(dir.path(), 2);
    const window_net from_paths = load_network(dir / "w1.txt", dir / "w2.txt");
    const window_net from_bytes = network_from_bytes(files.w1, files.w2, 3);
    const window_net from_temporary(load_weights(dir.path()));
    for (const window_net* nw : {&from_paths, &from_bytes, &from_temporary}) {
        for (int n = 1; n <= nhid; ++n) {
            EXPECT_EQ(nw->bias_weight(n), from_dir.bias_weight(n));
            for (int p = 1; p <= nwin; ++p) {
                for (int c = 0; c <= ncodes; ++c) ASSERT_EQ(nw->slot_weight(n, p, c), from_dir.slot_weight(n, p, c));
            }
        }
        EXPECT_EQ(nw->output(0.5f, -1.0f, 2.0f), from_dir.output(0.5f, -1.0f, 2.0f));
    }
    EXPECT_EQ(from_dir.slot_weight(1, 1, 1), static_cast<float>(0.01 - 0.4));

    const struct {
        const char* what;
        std::function<void()> load;
        std::string message;
    } failures[] = {
        {"missing file", [&] { load_network(dir / "w1.txt", dir / "none.txt"); },
         (dir / "none.txt").string() + ": cannot open: No such file or directory"},
        {"short first buffer", [&] { network_from_bytes("1 2", files.w2); },
         "Weights1: value 3 of 1001000 is missing (file ends at line 1)"},
        {"bad second buffer", [&] { network_from_bytes(files.w1, "1 2 x"); },
         "Weights2: value 3 is not a number: \"x\" (line 1)"},
        {"folder without Weights2", [&] { load_network_dir(dir / "none"); },
         "Weights1: cannot open: No such file or directory"},
    };
    for (const auto& f : failures) {
        try {
            f.load();
            ADD_FAILURE() << "no failure: " << f.what;
        } catch (const ts1::error& e) {
            EXPECT_EQ(std::string(e.what()), f.message) << f.what;
        }
    }
}

// In a child process running as a user of its own that may not start a
// single thread, a weight read on eight threads reads and checks every part
// on the reading thread: the same values and the same first fault as on one
// thread, from memory and from a regular file.
TEST(WeightFile, PartsWhoseThreadCannotStartAreCheckedByTheReader) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run as a user with a thread limit";
    std::string text;
    for (long i = 1; i <= 600000; ++i) text += std::to_string(i % 1000) + ".25" + (i % 8 == 0 ? "\n" : " ");
    std::string faulty = text;
    faulty.replace(faulty.size() / 2, 1, "?");
    std::vector<float> want;
    ASSERT_EQ(read_values(text, 600000, &want), "");
    const std::string want_fault = read_values(faulty, 600000);
    ASSERT_NE(want_fault, "");
    scratch_dir dir;
    ASSERT_TRUE(write_file(dir / "Weights1", text));
    // Opened before the child gives up the rights to the folder.
    const int file_fd = ::open((dir / "Weights1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file_fd, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto uid = static_cast<uid_t>(3000000 + ::getpid() % 1000000);
        const rlimit none{1, 1};
        if (::setgid(uid) != 0 || ::setuid(uid) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
        memory_input in(text, "Weights1");
        const bool same_values = read_weight_values(in, 600000, 600000, 8) == want;
        input_file file(file_fd, "Weights1");
        const bool same_file_values = read_weight_values(file, 600000, 600000, 8, weight_block, 64 << 10) == want;
        memory_input bad(faulty, "Weights1");
        std::string fault;
        try {
            read_weight_values(bad, 600000, 600000, 8);
        } catch (const ts1::error& e) {
            fault = e.what();
        }
        ::_exit(same_values && same_file_values && fault == want_fault ? 0 : 1);
    }
    ::close(file_fd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// What read_weight_values gives for a source: the values kept, or the message.
std::string outcome(byte_source& in, long count, long keep, int threads, std::size_t block, std::size_t least_part) {
    try {
        const std::vector<float> v = read_weight_values(in, count, keep, threads, block, least_part);
        std::string s;
        for (const float x : v) s += std::to_string(std::bit_cast<std::uint32_t>(x)) + " ";
        return s;
    } catch (const ts1::error& e) {
        return e.what();
    }
}

// A regular file is checked in ranges side by side once the values kept
// are read, each range cut where an item starts; the bytes in memory are
// read in order. Both must give the same values and the same message for
// faults, long items and ends of file wherever they fall, on the cuts
// between the ranges too.
TEST(WeightFile, RangesOfARegularFileGiveWhatReadingInOrderGives) {
    const std::string long_item = "0." + std::string(300, '0') + "5";
    std::string base;
    const long values = 4000;
    for (long i = 1; i <= values; ++i) {
        base += (i % 211 == 0) ? long_item : std::to_string(i % 50) + ".125";
        base += (i % 7 == 0) ? "\n" : (i % 13 == 0 ? " ,\t" : " ");
    }
    std::vector<std::string> texts = {base, base.substr(0, base.size() / 2)};  // whole, and cut short
    // Faults at a sweep of places, so that some lie at or near a cut.
    for (std::size_t at = 900; at < base.size(); at += 977) {
        for (const char* bad : {"x", ",,", "e"}) {
            std::string t = base;
            t.insert(at, bad);
            texts.push_back(t);
        }
    }
    scratch_dir dir;
    for (const std::string& text : texts) {
        memory_input in_order(text, "Weights1");
        const std::string want = outcome(in_order, values, 100, 1, weight_block, weight_part);
        ASSERT_TRUE(write_file(dir / "W", text));
        for (const int threads : {1, 3, 8}) {
            for (const std::size_t block : {std::size_t{128}, std::size_t{1000}, weight_block}) {
                input_file file(dir / "W", "Weights1");
                EXPECT_EQ(outcome(file, values, 100, threads, block, 2048), want)
                    << threads << " threads, blocks of " << block << ", text of " << text.size() << " bytes";
            }
        }
    }
}

}  // namespace
