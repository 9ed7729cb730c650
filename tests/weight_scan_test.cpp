#include "weight_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "testingshift1/weight_files.hpp"

namespace {

using namespace ts1;

std::string describe(const part_result& r) {
    const char* fault =
        r.fault == part_result::none ? "none" : (r.fault == part_result::empty ? "empty" : "not a number");
    return std::string("fault ") + fault + ", count " + std::to_string(r.count) + ", lfs " + std::to_string(r.lfs) +
           ", stop " + std::to_string(r.stop) + ", commas " + std::to_string(r.commas) + ", item \"" + r.item + "\"";
}

// The instruction sets this processor can run.
std::vector<instruction_set> runnable_sets() {
    std::vector<instruction_set> sets = {instruction_set::sse2};
    if (widest_instructions() == instruction_set::avx2) sets.push_back(instruction_set::avx2);
    return sets;
}

// check_part in every instruction set must give what the item-by-item scan
// gives: the same fault, count, line feeds, stop, trailing commas and item.
void expect_same_check(const std::string& text, bool file_start, int commas) {
    part_result want;
    scan_part(text, file_start, commas, 0, nullptr, want);
    for (const instruction_set set : runnable_sets()) {
        part_result got;
        check_part(text, file_start, commas, got, set);
        ASSERT_EQ(describe(got), describe(want))
            << (set == instruction_set::avx2 ? "avx2" : "sse2") << ", file start " << file_start << ", commas "
            << commas << ", text \"" << text << "\" (" << text.size() << " bytes)";
    }
}

void expect_same_check(const std::string& text) {
    expect_same_check(text, true, 0);
    expect_same_check(text, false, 0);
    expect_same_check(text, false, 1);
}

// Items that are numbers, items that are not, and separators, the
// troublesome ones included: a point with no digit, a sign or exponent
// letter in the wrong place, two points or exponent letters, bytes of other
// classes, an empty value.
const std::vector<std::string> good_items = {"1",      "-2.5",   ".5",        "5.",   "+3",    "1e5",
                                             "2.5D-3", "+.5e+2", "0",         "5.e3", "-.5d1", "12345678901234567890",
                                             "inf",    "NaN",    "-Infinity", "9E9",  "007.",  "1d0"};
const std::vector<std::string> bad_items = {
    "1e",   ".",    "+",    "-",     "1.2.3", "e5",  "1e5.0", "--1", "1e+", "+.",  ".e1",  "1ee2", "1.e",   "x",
    "\xff", "inf1", "0x10", "1d+-2", "1e5e3", "+-1", "1+",    "1e-", "..5", "5..", "1.5.", "\x0c", "1e2+3", "1-2"};
const std::vector<std::string> separators = {" ", "\t", "\r\n", "\n", ",", " , ", "\n,\n", "  \t", "\r"};

// Random texts of tokens, mostly numbers, of every length around the
// 64-byte blocks: every fault, line count and comma rule as item by item.
TEST(WeightScan, VectorCheckAgreesWithItemScan) {
    std::mt19937 rng(11);
    const auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    for (int n = 0; n < 6000; ++n) {
        std::string text;
        const std::size_t length = rng() % 400;
        const int bad_one_in = n % 3 == 0 ? 1000000 : 40;
        while (text.size() < length) {
            if (rng() % 3 == 0) text += pick(separators);
            text += rng() % bad_one_in == 0 ? pick(bad_items) : pick(good_items);
            text += rng() % 50 == 0 ? ",," : pick(separators);
        }
        if (rng() % 4 == 0) text.resize(length);  // an item cut by the end of the file
        expect_same_check(text);
    }
}

// Each troublesome snippet at every position across the first blocks'
// ends, in a text of numbers that is no multiple of 64 bytes long: where a
// block ends inside an item, between an item and its separator, or inside a
// separator run must not matter.
TEST(WeightScan, FaultsAndSeparatorsAtEveryBlockOffset) {
    std::string base;
    while (base.size() < 200) base += "12.5 -3e-2\n";
    base.resize(200);
    base.back() = ' ';
    std::vector<std::string> snippets = {",,", ", ,", ",", "\r\n", "\n", "\r", ",\n,", " ,"};
    for (const std::string& item : bad_items) snippets.push_back(" " + item + " ");
    for (const std::string& item : good_items) snippets.push_back(" " + item + " ");
    for (const std::string& snippet : snippets) {
        for (std::size_t at = 0; at + snippet.size() <= base.size(); ++at) {
            std::string replaced = base;
            replaced.replace(at, snippet.size(), snippet);
            expect_same_check(replaced);
            std::string inserted = base;
            inserted.insert(at, snippet);
            expect_same_check(inserted);
        }
    }
}

// Every byte value, alone and inside or beside numbers, on either side of a
// block's end: each is classed as a separator, a part of a number, or of no
// number at all, as the item scan has it.
TEST(WeightScan, EveryByteValueInEveryRole) {
    for (int b = 0; b < 256; ++b) {
        const std::string c(1, static_cast<char>(b));
        for (const std::string& text :
             {c, "1" + c + "2", "1 " + c, c + "5", "1e" + c + "3", "+" + c + ".5", "5." + c}) {
            for (const std::size_t lead : {std::size_t{0}, std::size_t{31}, std::size_t{62}, std::size_t{63}}) {
                expect_same_check(std::string(lead, ' ') + text + " 7");
            }
        }
    }
}

// Lengths from 0 to three blocks of items that hug the block ends: the last
// bytes, which are checked with blanks after them, settle the rules that
// look at the byte after an item's last one.
TEST(WeightScan, EveryLengthUpToThreeBlocks) {
    for (const std::string unit : {"1", "1.", "1e", "+", ".", "-.5", "1,", "7\n", "1e+"}) {
        std::string text;
        while (text.size() < 3 * 64 + 2) text += unit + " ";
        for (std::size_t n = 0; n <= text.size(); ++n) {
            expect_same_check(text.substr(0, n));
            std::string ends_in = std::string(n, '5') + unit;
            expect_same_check(ends_in);
        }
    }
}

// A region of numbers with a fault or a separator placed right at, before
// or after the cut between two parts. The parts are checked on threads of
// their own; the fault reported must be the first in the region's order,
// counted and lined as by one scan of the whole region.
TEST(WeightScan, SplitRegionFindsTheFirstFaultAndCountsLinesAcrossParts) {
    std::string base;
    for (int i = 0; base.size() < 4096; ++i) base += std::to_string(i % 97) + (i % 7 == 6 ? ".25\r\n" : ".5 ");
    constexpr std::size_t least = 256;
    constexpr int threads = 8;
    const std::vector<std::string_view> parts = split_parts(base, threads);
    ASSERT_EQ(parts.size(), static_cast<std::size_t>(threads));
    const std::vector<std::string> snippets = {"x", ",,", ", ,", "\n", ",", "\r\n", "1e", "\n,\n,"};
    for (std::size_t p = 1; p < parts.size(); ++p) {
        const auto cut = static_cast<std::size_t>(parts[p].data() - base.data());
        for (std::size_t at = cut - 3; at <= cut + 3; ++at) {
            for (const std::string& snippet : snippets) {
                for (const bool later_fault : {false, true}) {
                    std::string text = base;
                    text.replace(at, snippet.size(), snippet);
                    if (later_fault) text.replace(text.size() - 100, 1, "?");  // a later fault is not the one reported
                    part_result want;
                    scan_part(text, true, 0, 0, nullptr, want);
                    const part_result got = check_region(text, true, 0, threads, least);
                    ASSERT_EQ(describe(got), describe(want)) << "\"" << snippet << "\" at " << at << ", cut at " << cut;
                }
            }
        }
    }
    // One part per thread at most, each at least `least` bytes.
    EXPECT_EQ(split_parts(base, 1).size(), 1u);
    part_result whole;
    scan_part(base, true, 0, 0, nullptr, whole);
    EXPECT_EQ(describe(check_region(base, true, 0, 64, least)), describe(whole));
    EXPECT_EQ(describe(check_region(base.substr(0, 300), true, 0, threads, least)), describe([&] {
                  part_result r;
                  scan_part(base.substr(0, 300), true, 0, 0, nullptr, r);
                  return r;
              }()));
}

// The reader's answer for text given as a regular file (read from its offsets), as a named
// pipe (read as it comes), and as bytes in memory: values or message. Parts
// of 64 KiB: a window of the file is checked on several threads.
constexpr std::size_t least_part = std::size_t{64} << 10;

std::string read_through(const std::string& how, const std::string& text, long count, long keep, int threads,
                         std::size_t block, std::vector<float>& values) {
    test_support::scratch_dir dir;
    const auto path = dir / "W";
    std::jthread writer;
    try {
        if (how == "memory") {
            memory_input in(text, "Weights1");
            values = read_weight_values(in, count, keep, threads, block, least_part);
        } else if (how == "pipe") {
            if (::mkfifo(path.c_str(), 0600) != 0) return "mkfifo failed";
            writer = std::jthread([&] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    test_support::write_all(fd, text);
                    ::close(fd);
                }
            });
            input_file in(path, "Weights1");
            // The writer may be left blocked on a full pipe: reading ends
            // at the last value needed, so drain what it still sends.
            struct drain {
                input_file& in;
                ~drain() {
                    char buf[4096];
                    while (in.read(buf, sizeof buf) > 0) {
                    }
                }
            } drained{in};
            values = read_weight_values(in, count, keep, threads, block, least_part);
        } else {
            test_support::write_file(path, "skipped " + text);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::lseek(fd, 8, SEEK_SET) != 8) return "open failed";
            input_file in(fd, "Weights1");  // already read past "skipped "
            values = read_weight_values(in, count, keep, threads, block, least_part);
        }
        return "";
    } catch (const ts1::error& e) {
        return e.what();
    }
}

// The same values and messages whether the file is read from its offsets, from a pipe
// or from memory, in small or large windows, on one thread or many.
TEST(WeightScan, FilePipeAndInMemoryReadsAgree) {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{600} << 10); ++i)
        text += std::to_string(i % 1000) + (i % 9 == 8 ? ".5,\r\n" : "e-1 ");
    const long values_in_text =
        static_cast<long>(std::count(text.begin(), text.end(), ' ') + std::count(text.begin(), text.end(), ','));
    std::string faulty = text;
    faulty.replace(text.size() * 3 / 4, 2, ",,");
    const struct {
        const std::string* text;
        long count;
        long keep;
    } cases[] = {
        {&text, values_in_text, 3000},   // every value
        {&text, values_in_text + 1, 5},  // one more than there are
        {&text, 1000, 1000},             // far fewer than there are
        {&faulty, values_in_text, 3000},
    };
    for (const auto& c : cases) {
        for (const int threads : {1, 4}) {
            for (const std::size_t block : {std::size_t{4096}, weight_block}) {
                std::vector<float> want_values;
                const std::string want = read_through("memory", *c.text, c.count, c.keep, threads, block, want_values);
                for (const std::string how : {"file", "pipe"}) {
                    std::vector<float> got_values;
                    const std::string got = read_through(how, *c.text, c.count, c.keep, threads, block, got_values);
                    EXPECT_EQ(got, want) << how << ", " << c.count << " values, " << threads << " threads, blocks of "
                                         << block;
                    EXPECT_TRUE(got_values == want_values) << how;
                }
            }
        }
    }
}

// A range of a regular file read in slices on several threads holds the
// file's bytes from the offset on, up to the end of the range or of the
// file, wherever the end falls among the slices; a descriptor that cannot be
// read gives the file's name and the reason.
TEST(FileRange, ReadInSlicesUpToTheEndOfTheFile) {
    test_support::scratch_dir dir;
    const auto path = dir / "W";
    std::string full;
    for (int i = 0; full.size() < 50000; ++i) full += std::to_string(i) + ' ';
    constexpr std::size_t n = 40000;  // four slices of 10,000 bytes
    const struct {
        std::size_t size;
        off_t at;
    } cases[] = {
        {0, 0}, {1000, 0}, {10000, 0}, {10001, 0}, {39999, 0}, {40000, 0}, {50000, 0}, {50000, 7}, {10007, 7}, {5, 7},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(test_support::write_file(path, full.substr(0, c.size)));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string buf(n, '\0');
        const std::size_t got = read_range(fd, "W", c.at, buf.data(), n, 4, 10000);
        const std::size_t want =
            std::min(n, c.size > static_cast<std::size_t>(c.at) ? c.size - static_cast<std::size_t>(c.at) : 0);
        EXPECT_EQ(got, want) << c.size << " bytes from " << c.at;
        EXPECT_EQ(buf.substr(0, got), full.substr(static_cast<std::size_t>(c.at), want))
            << c.size << " bytes from " << c.at;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the offset is not moved";
        ::close(fd);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string buf(n, '\0');
    try {
        read_range(fd, "W", 0, buf.data(), n, 4, 10000);
        ADD_FAILURE() << "a write-only descriptor was read";
    } catch (const ts1::error& e) {
        EXPECT_STREQ(e.what(), "W: cannot read: Bad file descriptor");
    }
    ::close(fd);
}

// A weight file cut shorter, again and again, by another thread while it is
// read ends the read with the message of a file that ends there, never with
// a signal. Every line holds one value, and every start of a line is a
// number, so wherever the read found the end, the value missing is the one
// after the last line.
TEST(WeightScan, AFileCutShorterWhileItIsReadEndsWhereItsEndWasFound) {
    test_support::scratch_dir dir;
    const auto path = dir / "W";
    constexpr std::size_t line = 8;
    // Cut in whole pages: a cut inside a page clears the rest of it, which a
    // read racing with the cut may copy as zero bytes (see below for folios).
    constexpr std::size_t page = 4096;
    constexpr long lines = 512 * 1024;  // 4 MiB
    std::string text;
    text.reserve(lines * line);
    for (long i = 0; i < lines; ++i) {
        char item[line + 1];
        std::snprintf(item, sizeof item, "0.%05ld\n", i % 100000);
        text += item;
    }
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(test_support::write_file(path, text));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        input_file in(fd, "W");
        std::jthread cutter([&path, round] {
            const int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (w < 0) return;
            // Each round cuts in steps of its own size, from 1 to 12 pages.
            const std::size_t step = page * static_cast<std::size_t>(round + 1);
            for (std::size_t size = lines * line; size >= step; size -= step) {
                if (::ftruncate(w, static_cast<off_t>(size - step)) != 0) break;
                std::this_thread::yield();
            }
            ::close(w);
        });
        std::string what;
        try {
            read_weight_values(in, lines + 1, 1000, 1 + round % 4, std::size_t{64} << 10, std::size_t{16} << 10);
        } catch (const ts1::error& e) {
            what = e.what();
        }
        long value = 0;
        long last_line = 0;
        int end = 0;
        const std::string missing_form =
            "W: value %ld of " + std::to_string(lines + 1) + " is missing (file ends at line %ld)%n";
        if (std::sscanf(what.c_str(), missing_form.c_str(), &value, &last_line, &end) == 2) {
            ASSERT_EQ(static_cast<std::size_t>(end), what.size()) << what;
            EXPECT_EQ(value, last_line + 1) << what;
            EXPECT_LE(last_line, lines) << what;
            continue;
        }
        // Where the page cache holds a file in folios larger than a page, a
        // cut inside one zeroes its tail before the folio goes, and a read
        // racing with it copies those zero bytes: the value that holds them
        // is then refused as what it is.
        int quoted = 0;
        ASSERT_EQ(std::sscanf(what.c_str(), "W: value %ld is not a number: \"%n", &value, &quoted), 1) << what;
        EXPECT_EQ(what.compare(static_cast<std::size_t>(quoted), 4, "\\x00"), 0) << what;
        const std::string line_part = "(line " + std::to_string(value) + ")";
        EXPECT_EQ(what.substr(what.size() - line_part.size()), line_part) << what;
        EXPECT_LE(value, lines) << what;
    }
}

}  // namespace
