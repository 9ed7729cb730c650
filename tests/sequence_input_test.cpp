#include "testingshift1/sequence_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace ts1;

struct read_record {
    std::string name;
    int in2;
    std::string seq;
    bool operator==(const read_record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const read_record& r) {
    return os << "{'" << r.name << "', " << r.in2 << ", '" << r.seq << "'}";
}

std::vector<read_record> read_all(const std::string& bytes) {
    test_support::scratch_dir dir;
    test_support::write_file(dir / "STDIN", bytes);
    input_file f(dir / "STDIN", "STDIN");
    sequence_reader reader(f);
    std::vector<read_record> out;
    record r;
    while (reader.next(r)) out.push_back({std::string(r.name_field.data(), 6), r.gt_column, r.seq});
    return out;
}

const std::string rec1 = ">SEQ01 ACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWYAC";

TEST(SequenceInput, RecordLayouts) {
    const auto recs = read_all(rec1 + "\nSEQ002AAAACCCCDDDDEEEE XYZ\n>SEQ001ACDE\nXY>ABCDEFGHIJ\nAB\n");
    const std::vector<read_record> expected = {
        {">SEQ01", 1, rec1.substr(7)},
        {"SEQ002", 0, "AAAACCCCDDDDEEEE"},
        {">SEQ00", 1, "ACDE"},
        {"XY>ABC", 3, "GHIJ"},
        {"AB    ", 0, ""},
    };
    EXPECT_EQ(recs, expected);
    EXPECT_EQ(recs[0].seq.size(), 42u);
}

TEST(SequenceInput, LineEnds) {
    const struct {
        std::string bytes;
        std::vector<read_record> expected;
    } cases[] = {
        {"", {}},
        {"\n", {{"      ", 0, ""}}},
        {"ABCDEFGH", {{"ABCDEF", 0, "GH"}}},  // no final line feed
        {"ABCDEFGH\n\nIJKLMNOP\n", {{"ABCDEF", 0, "GH"}, {"      ", 0, ""}, {"IJKLMN", 0, "OP"}}},
        {"ABCDEFGH\r\n\r\nIJKLMNOP\r\n", {{"ABCDEF", 0, "GH"}, {"      ", 0, ""}, {"IJKLMN", 0, "OP"}}},
        {"ABCDEFG\rH\n", {{"ABCDEF", 0, "G\rH"}}},  // a lone CR is a residue
        {"ABCDEFGH\r", {{"ABCDEF", 0, "GH\r"}}},    // no LF after it either
        {"ABCDEFGH\r\r\n", {{"ABCDEF", 0, "GH\r"}}},
        {"ABCDEF>CD\n", {{"ABCDEF", 0, ">CD"}}},      // ">" in column 7 is a residue
        {">A>BCDEFG\n", {{">A>BCD", 1, "FG"}}},       // the first ">" counts
        {">SEQ01  ACD\n", {{">SEQ01", 1, ""}}},       // blank opens the residue area
        {"ABCDEFG\tH I\n", {{"ABCDEF", 0, "G\tH"}}},  // a tab is a residue
        {"ABCDE>12345678\n", {{"ABCDE>", 6, "78"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), c.expected) << c.bytes;
}

TEST(SequenceInput, FiveThousandColumnLimit) {
    const std::string name = "ABCDEF";
    const std::string full(4994, 'A');
    // Columns 7..5000 full: 4994 residues; anything after column 5000 is not read.
    for (const std::string& tail : {std::string(), std::string("CCCC"), std::string(200000, 'D'), std::string(" E")}) {
        const auto recs = read_all(name + full + tail + "\nABCDEFGH\n");
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].seq, full);
        EXPECT_EQ(recs[1].seq, "GH");
    }
    // ">" in column 6: the residue area starts at column 13 and holds 4988.
    const auto r6 = read_all("ABCDE>" + std::string(4994, 'W') + "\n");
    EXPECT_EQ(r6[0].seq.size(), 4988u);
    // A CR in column 5000 before the line feed belongs to the line end.
    const auto cr = read_all(name + std::string(4993, 'A') + "\r\n");
    EXPECT_EQ(cr[0].seq, std::string(4993, 'A'));
    // A CR in column 5001 is beyond the columns read either way.
    const auto cr2 = read_all(name + full + "\r\n");
    EXPECT_EQ(cr2[0].seq, full);
}

TEST(SequenceInput, CrlfFileEqualsLfFile) {
    std::string lf;
    std::string crlf;
    for (int i = 0; i < 3000; ++i) {
        std::string line = ">S" + std::to_string(10000 + i).substr(1) + " " +
                           std::string(static_cast<std::size_t>(i % 700), "ACDEFGHIKLMNPQRSTVWY"[i % 20]);
        if (i % 11 == 0) line.clear();
        lf += line + "\n";
        crlf += line + "\r\n";
    }
    EXPECT_EQ(read_all(lf), read_all(crlf));
}

}  // namespace
