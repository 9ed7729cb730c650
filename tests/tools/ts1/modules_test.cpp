// ts1's modules on their own: telling a sequence file from FASTA, reading
// gzip and bgzip (one member, several, padded, damaged, cut short, with
// bytes after the end), the record tag, and the table fields and rows of a
// record with hits and a repeat.

#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testingshift1/error.hpp"
#include "testingshift1/io/fasta_input.hpp"
#include "../scratch_folder.hpp"
#include "gzip_files.hpp"
#include "testingshift1/io/input_stream.hpp"
#include "record_sources.hpp"
#include "tables.hpp"
#include "testingshift1/testingshift1.hpp"

namespace {

namespace fs = std::filesystem;
using gzip_files::bgzf_file;
using gzip_files::bgzf_member;
using gzip_files::bgzf_of;
using gzip_files::gzip_of;
using ts1_cli::input_format;

// ---------------------------------------------------------------------------
// Format detection

struct detection_case {
    const char* label;
    std::string head;
    input_format expected;
};

const detection_case detection_cases[] = {
    {"sequence_lines", ">P1    ACD\n>P2    EE\n", input_format::sequence_file},
    {"one_sequence_line", ">P1    ACD\n", input_format::sequence_file},
    {"one_line_without_line_feed", ">P1    ACD", input_format::sequence_file},
    {"sequence_lines_with_crlf", ">P1    ACD\r\n>P2    E\r\n", input_format::sequence_file},
    {"generated_names", ">~0001 MKV\n>~0002 MK\n", input_format::sequence_file},
    {"fasta", ">P1 first\nACD\n", input_format::fasta},
    // A header that looks like a sequence line, followed by residues: FASTA.
    {"fasta_with_sequence_like_header", ">P1    ACD\nMKV\n", input_format::fasta},
    {"byte_order_mark", "\xEF\xBB\xBF>P1    ACD\n", input_format::fasta},
    {"name_without_marker", "EX001 ACD\n", input_format::fasta},
    {"digit_in_residues", ">P1    AC1\n", input_format::fasta},
    {"no_residues", ">P1    \n>P2    A\n", input_format::fasta},
    {"empty", "", input_format::fasta},
};

void PrintTo(const detection_case& c, std::ostream* os) { *os << c.label; }

class Detection : public testing::TestWithParam<detection_case> {};

TEST_P(Detection, TellsSequenceFilesFromFasta) {
    EXPECT_EQ(ts1_cli::detect_format(GetParam().head), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Heads, Detection, testing::ValuesIn(detection_cases),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// ---------------------------------------------------------------------------
// Input streams: plain and gzip

fs::path scratch_file(const std::string& name, const std::string& bytes) {
    const fs::path dir = fs::path(TS1_SCRATCH) / ("modules." + scratch_folder::test_name());
    fs::create_directories(dir);
    scratch_folder::remove_when_passed(dir);
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The whole text of an input, read in small pieces after its head.
std::string text_of(const fs::path& path, bool& compressed) {
    ts1::io::input_progress progress;
    ts1::io::input_stream in(path.string(), progress);
    in.start();
    compressed = in.compressed();
    const std::string head(in.head());
    std::string text;
    char piece[1000];
    for (std::size_t n; (n = in.read(piece)) > 0;) text.append(piece, n);
    EXPECT_EQ(text.substr(0, head.size()), head);
    return text;
}

// Several MiB of text with line feeds, so that blocks and reads split lines anywhere.
std::string long_text() {
    std::string text;
    unsigned v = 12345;
    while (text.size() < (std::size_t{5} << 20)) {
        v = v * 1103515245u + 12345u;
        text += ">r" + std::to_string(v % 100000) + "\n" + std::string(1 + (v >> 8) % 300, "ACDEFGHIKL"[v % 10]) + "\n";
    }
    return text;
}

struct stream_case {
    const char* label;
    std::string bytes;
    std::string text;
    bool compressed;
};

std::vector<stream_case> stream_cases() {
    const std::string big = long_text();
    return {
        {"plain", ">a\nACD\n", ">a\nACD\n", false},
        {"plain_one_byte_of_the_magic_number", "\x1f", "\x1f", false},
        {"plain_empty", "", "", false},
        {"gzip", gzip_of(">a\nACD\n"), ">a\nACD\n", true},
        {"gzip_members_in_a_row", gzip_of(">a\nAC") + gzip_of("D\n>b\nE\n"), ">a\nACD\n>b\nE\n", true},
        {"gzip_with_empty_last_member", gzip_of(">a\nA\n") + gzip_of(""), ">a\nA\n", true},
        {"gzip_long", gzip_of(big), big, true},
        {"gzip_long_in_members", gzip_of(big.substr(0, 70000)) + gzip_of(big.substr(70000)), big, true},
        {"gzip_with_trailing_zeros", gzip_of(big) + std::string(1000, '\0'), big, true},
        {"bgzip", bgzf_of(big).bytes, big, true},
        {"bgzip_files_in_a_row", bgzf_of(">a\nAC").bytes + bgzf_of("D\n>b\nE\n").bytes, ">a\nACD\n>b\nE\n", true},
        {"bgzip_with_trailing_zeros", bgzf_of(big).bytes + std::string(3, '\0'), big, true},
        // Only a file that ends in a bgzip block must end in its end-of-file block.
        {"bgzip_blocks_then_a_gzip_member", bgzf_member(">a\nAC") + gzip_of("D\n"), ">a\nACD\n", true},
    };
}

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.label; }

class Streams : public testing::TestWithParam<stream_case> {};

TEST_P(Streams, GiveTheText) {
    const stream_case& c = GetParam();
    bool compressed = false;
    EXPECT_EQ(text_of(scratch_file(std::string(c.label) + ".in", c.bytes), compressed), c.text);
    EXPECT_EQ(compressed, c.compressed);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Streams, testing::ValuesIn(stream_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

struct damage_case {
    const char* label;
    std::string bytes;
    std::string message;
};

std::vector<damage_case> damage_cases() {
    const std::string good = gzip_of(long_text().substr(0, 200000));
    std::string flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    const std::string end = std::to_string(good.size());
    const std::string after_zeros = std::to_string(good.size() + 4);
    return {
        {"cut_short", good.substr(0, good.size() - 10), "the gzip data ends early"},
        {"cut_in_the_header", good.substr(0, 5), "the gzip data ends early"},
        {"damaged", flipped, "damaged gzip data at byte"},
        {"not_gzip_after_a_member", good + "trailing text", "trailing garbage at byte " + end + " after the gzip data"},
        {"one_byte_of_the_magic_number_after_a_member", good + "\x1f",
         "trailing garbage at byte " + end + " after the gzip data"},
        {"garbage_after_zeros", good + std::string(4, '\0') + "x",
         "trailing garbage at byte " + after_zeros + " after the gzip data"},
        // gzip -d reads no member after padding either.
        {"member_after_zeros", good + std::string(4, '\0') + gzip_of(">b\nA\n"),
         "trailing garbage at byte " + after_zeros + " after the gzip data"},
        {"bgzip_without_its_end_of_file_block_but_padded", bgzf_member(">a\nA\n") + std::string(10, '\0'),
         "truncated: the bgzip end-of-file block is missing"},
    };
}

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.label; }

class DamagedGzip : public testing::TestWithParam<damage_case> {};

TEST_P(DamagedGzip, FailsNamingTheFile) {
    const damage_case& c = GetParam();
    const fs::path path = scratch_file(std::string(c.label) + ".gz", c.bytes);
    bool compressed = false;
    try {
        text_of(path, compressed);
        FAIL() << "no failure";
    } catch (const ts1::error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind(path.string() + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DamagedGzip, testing::ValuesIn(damage_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(DamagedGzip, BgzipCutAtAnyBlockBoundaryIsTruncated) {
    // Each cut ends after a whole member, so no check sum shows it: only the
    // missing end-of-file block does.
    const std::string text = long_text().substr(0, 400000);
    const bgzf_file f = bgzf_of(text);
    ASSERT_GT(f.ends.size(), 4u);
    bool compressed = false;
    EXPECT_EQ(text_of(scratch_file("whole.bgz", f.bytes), compressed), text);
    for (std::size_t i = 0; i + 1 < f.ends.size(); ++i) {
        const fs::path path = scratch_file("cut" + std::to_string(i) + ".bgz", f.bytes.substr(0, f.ends[i]));
        try {
            text_of(path, compressed);
            ADD_FAILURE() << "no failure for the cut after block " << i + 1;
        } catch (const ts1::error& e) {
            EXPECT_EQ(e.what(), path.string() + ": truncated: the bgzip end-of-file block is missing");
        }
    }
}

TEST(DamagedGzip, ItsErrorComesBeforeThatOfTheTextItMade) {
    // Stored (uncompressed) deflate blocks: a changed byte comes out as it
    // is and shows only in the check sum at the member's end, megabytes
    // after the FASTA reader has found the bad character it makes.
    const std::string text = long_text() + long_text();
    std::string gz = gzip_of(text, 0);
    const std::size_t residue = text.find('\n') + 1;  // the first residue of the first record
    const std::size_t at = gz.find(text.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    gz[at + residue] = '1';
    const fs::path path = scratch_file("stored.fa.gz", gz);
    for (bool plain_text_first : {false, true}) {
        ts1::io::input_progress progress;
        ts1::io::input_stream in(path.string(), progress);
        in.start();
        if (plain_text_first) in.head();  // as a scan reads it, to tell the format
        ts1::io::fasta_input records(in);
        ts1::io::fasta_record r;
        try {
            while (records.next(r)) {
            }
            ADD_FAILURE() << "no failure";
        } catch (const ts1::error& e) {
            const std::string what = e.what();
            const std::string prefix = path.string() + ": damaged gzip data at byte ";
            ASSERT_EQ(what.rfind(prefix, 0), 0u) << what;
            const std::size_t offset = std::stoul(what.substr(prefix.size()));
            EXPECT_GE(offset, gz.size() - 8);  // the check sum, in the member's last 8 bytes
            EXPECT_LE(offset, gz.size());
            EXPECT_TRUE(what.ends_with(": incorrect data check")) << what;
        }
        in.stop();
    }
}

TEST(Streams, StopWhileWaitingOnAnEmptyPipe) {
    // A decompressor waiting for more of a pipe must not keep the run from ending.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string gz = gzip_of(">a\nACD\n");
    ASSERT_EQ(write(fds[1], gz.data(), 5), 5);  // the start of a member, the rest never comes
    const fs::path path = "/dev/fd/" + std::to_string(fds[0]);
    {
        ts1::io::input_progress progress;
        ts1::io::input_stream in(path.string(), progress);
        in.start();
        EXPECT_TRUE(in.compressed());
        in.stop();  // returns although the pipe stays open and empty
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(Streams, TextErrorFromAPipeLeftOpenIsNotHeldUp) {
    // The member's end may never come down a pipe: the text's error stands
    // unless the data's error has shown already.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string gz = gzip_of("no header\n" + std::string(std::size_t{3} << 20, 'A'), 0);
    // Half of it, by a writer that keeps the pipe open after it.
    std::thread writer([&] {
        for (std::size_t at = 0; at < gz.size() / 2;) {
            const ssize_t n = write(fds[1], gz.data() + at, gz.size() / 2 - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    });
    const fs::path path = "/dev/fd/" + std::to_string(fds[0]);
    {
        ts1::io::input_progress progress;
        ts1::io::input_stream in(path.string(), progress);
        in.start();
        writer.join();  // all of it taken by the decompressing thread, which holds megabytes
        ts1::io::fasta_input records(in);
        ts1::io::fasta_record r;
        try {
            records.next(r);
            ADD_FAILURE() << "no failure";
        } catch (const ts1::error& e) {
            EXPECT_EQ(e.what(), path.string() + ": line 1: text before the first '>' header");
        }
        in.stop();
    }
    close(fds[0]);
    close(fds[1]);
}

// ---------------------------------------------------------------------------
// The record tag

TEST(RecordInfo, RoundTrips) {
    const struct {
        std::string identifier, description;
        std::int64_t length;
        std::string header;
    } cases[] = {{"sp|P1|A_HUMAN", "a protein\twith a tab", 6001, "sp|P1|A_HUMAN  \ta protein\twith a tab"},
                 {"", "", 0, ""},
                 {"x", "", 1, ""},
                 {"", "only a description", 5, " only a description"}};
    for (const auto& c : cases) {
        std::string tag = "old content to be replaced";
        ts1_cli::pack_info(tag, c.identifier, c.description, c.length, c.header);
        const ts1_cli::record_info info = ts1_cli::unpack_info(tag);
        EXPECT_EQ(info.identifier, c.identifier);
        EXPECT_EQ(info.description, c.description);
        EXPECT_EQ(info.original_length, c.length);
        EXPECT_EQ(info.header, c.header);
    }
}

// ---------------------------------------------------------------------------
// Table fields and rows

std::string formatted(void (*field)(ts1::fields::buffer&, std::string_view), std::string_view s) {
    ts1::fields::buffer out;
    field(out, s);
    return out.str();
}

TEST(TableFields, EscapeAndReplace) {
    EXPECT_EQ(formatted(ts1_cli::tables::gff_seqid, "sp|P1|A_B-2.1:x^*$@!+?"), "sp|P1|A_B-2.1:x^*$@!+?");
    EXPECT_EQ(formatted(ts1_cli::tables::gff_seqid, "a b;c=%\t>\xC3\xA9"), "a%20b%3Bc%3D%25%09%3E%C3%A9");
    EXPECT_EQ(formatted(ts1_cli::tables::text,
                        "a\tb\x01"
                        "c\x7F"
                        "d e"),
              "a b c d e");
}

TEST(TableFields, ScoresReadBackToTheSameFloat) {
    const float values[] = {0.1f, 0.101f, 0.90000004f, 4.3459797f, 1e-8f, 123456.79f, 0.0f};
    for (const float v : values) {
        ts1::fields::buffer out;
        ts1_cli::tables::score(out, v);
        const std::string text = out.str();
        float back = -1;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, v) << text;
    }
    ts1::fields::buffer out;
    ts1_cli::tables::score(out, 0.101f);
    EXPECT_EQ(out.str(), "0.101");  // the shortest text, not the float's nine digits
}

// A record of 120 residues whose windows 1, 31 and 61 are hits: a repeat of
// distance 30 from the hit at residue 19; window 1 won under pattern 4.
struct scored_fixture {
    ts1::record rec;
    ts1::sequence_result result;

    scored_fixture() {
        ts1::read_name(">~0001", rec);
        rec.seq.assign(120, 'A');
        ts1_cli::pack_info(rec.tag, "sp|Q9;X", "a description", 7000);
        ts1::window_scores& ws = result.windows;
        ws.best_score.assign(static_cast<std::size_t>(ts1::window_count(rec.seq.size())), 0.1f);
        ws.upper_shift.assign(ws.best_score.size(), 0);
        ws.lower_shift.assign(ws.best_score.size(), 0);
        const float scores[] = {0.5f, 0.625f, 0.75f};
        for (int j = 0; j < 3; ++j) ws.best_score[static_cast<std::size_t>(30 * j)] = scores[j];
        ws.lower_shift[0] = -1;
        ws.upper_shift[0] = 1;
        ts1::find_hits(result.best_scores(), result.hits);
    }
    ts1::scored_record scored() const { return {7, rec, 0, result}; }
};

TEST(TableRows, OfARecordWithARepeat) {
    const scored_fixture f;
    ASSERT_TRUE(f.result.hits.repeat.found);
    const ts1_cli::record_info info = ts1_cli::unpack_info(f.rec.tag);
    ts1::fields::buffer seq, hits, gff;
    ts1_cli::tables::sequence_row(seq, f.scored(), info);
    ts1_cli::tables::hit_rows(hits, f.scored(), info);
    ts1_cli::tables::gff3_features(gff, f.scored(), info);
    // The report lists these hits at residues 19, 49 and 79; their windows' centres are one further.
    EXPECT_EQ(seq.str(), "7\tsp|Q9;X\ta description\t120\t7000\t3\t1.875\tyes\t30\t20\n");
    EXPECT_EQ(hits.str(),
              "7\tsp|Q9;X\t20\t0.5\t1\t-1\n"
              "7\tsp|Q9;X\t50\t0.625\t0\t0\n"
              "7\tsp|Q9;X\t80\t0.75\t0\t0\n");
    EXPECT_EQ(gff.str(),
              "sp|Q9%3BX\tts1\tpolypeptide_region\t1\t40\t0.5\t.\t.\tcentre=20;lower_shift=-1;upper_shift=1\n"
              "sp|Q9%3BX\tts1\tpolypeptide_region\t31\t69\t0.625\t.\t.\tcentre=50;lower_shift=0;upper_shift=0\n"
              "sp|Q9%3BX\tts1\tpolypeptide_region\t61\t99\t0.75\t.\t.\tcentre=80;lower_shift=0;upper_shift=0\n"
              "sp|Q9%3BX\tts1\trepeat_region\t20\t80\t.\t.\t.\tdistance=30\n");
}

TEST(TableRows, OfARecordWithoutHitsOrIdentifier) {
    scored_fixture f;
    ts1_cli::pack_info(f.rec.tag, "", "", 120);
    f.result.windows.best_score.assign(f.result.window_count(), 0.1f);
    ts1::find_hits(f.result.best_scores(), f.result.hits);
    const ts1_cli::record_info info = ts1_cli::unpack_info(f.rec.tag);
    ts1::fields::buffer seq, hits, gff;
    ts1_cli::tables::sequence_row(seq, f.scored(), info);
    ts1_cli::tables::hit_rows(hits, f.scored(), info);
    ts1_cli::tables::gff3_features(gff, f.scored(), info);
    EXPECT_EQ(seq.str(), "7\t\t\t120\t120\t0\t0\tno\t\t\n");
    EXPECT_EQ(hits.str(), "");
    EXPECT_EQ(gff.str(), "");
}

TEST(TableRows, SeqidOfARecordWithoutIdentifierIsItsName) {
    scored_fixture f;
    ts1_cli::pack_info(f.rec.tag, "", "only a description", 120);
    ts1::fields::buffer gff;
    ts1_cli::tables::gff3_features(gff, f.scored(), ts1_cli::unpack_info(f.rec.tag));
    EXPECT_EQ(gff.str().substr(0, 8), "%7E0001\t");  // "~" is escaped in a seqid
}

}  // namespace
