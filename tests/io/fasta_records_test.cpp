// The FASTA record reader on its own, over a line reader, as other front
// ends use it: what each record carries, and errors under the reader's label.
#include "testingshift1/io/fasta_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "testingshift1/error.hpp"

namespace ts1::io {
namespace {

// Checks what fasta_reader returns and refuses when it pulls lines from a line_reader. Each test
// builds a line_reader with a label and the fasta_lines rule, puts a fasta_reader on top and calls
// next, which fills a fasta_record, returns false at the end or throws ts1::error. The texts come
// from memory, except where endless_source has to count the bytes taken.
TEST(FastaReader, RecordsCarryNumberHeaderLineAndResidues) {
    const std::string text = "\n>sp|P1|A first\r\nMK-V\r\n\r\nL*a\n>P2\tsecond\nC D\n>id \t two  words \nK\n>\nW";
    ts1::io::line_reader lines = ts1::io::line_reader::of_text(text, "in.fa", fasta_lines);
    fasta_reader reader(lines);
    struct expected {
        std::int64_t number;
        std::size_t line;
        const char* header;
        const char* identifier;
        const char* description;
        const char* residues;
    };
    // The identifier ends at the first space or tab and the description starts at the next
    // non-blank, so the third header gives "id" and "two  words " with its trailing space.
    const expected want[] = {
        {1, 2, "sp|P1|A first", "sp|P1|A", "first", "MKVLa"},
        {2, 6, "P2\tsecond", "P2", "second", "CD"},
        {3, 8, "id \t two  words ", "id", "two  words ", "K"},
        {4, 10, "", "", "", "W"},
    };
    // One record serves all the calls, so next must replace the residues, not append: a leftover
    // MKVLa would show in front of CD.
    fasta_record r;
    for (const expected& e : want) {
        ASSERT_TRUE(reader.next(r)) << e.number;
        EXPECT_EQ(r.number, e.number);
        EXPECT_EQ(r.line, e.line) << e.number;
        EXPECT_EQ(r.header, e.header) << e.number;
        EXPECT_EQ(r.identifier(), e.identifier) << e.number;
        EXPECT_EQ(r.description(), e.description) << e.number;
        EXPECT_EQ(r.residues, e.residues) << e.number;
    }
    EXPECT_FALSE(reader.next(r));
    EXPECT_FALSE(reader.next(r));
}

TEST(FastaReader, ErrorsNameTheInputOfTheLineReader) {
    const std::pair<std::string, std::string> cases[] = {
        {">a\nAC\n>b\n>c\nD\n", "proteins.fa.gz: line 3: record 2 ('b') has no residues"},
        {">it's\n", "proteins.fa.gz: line 1: record 1 ('it\\'s') has no residues"},
        {">a\x1b[2J\n", "proteins.fa.gz: line 1: record 1 ('a\\x1b[2J') has no residues"},
        {">a\nA\tC1\n", "proteins.fa.gz: line 2: column 4: '1' is not a residue letter, '-', '*' or white space"},
        {"", "proteins.fa.gz: no '>' header, so there is no record to write"},
    };
    for (const auto& [text, message] : cases) {
        ts1::io::line_reader lines = ts1::io::line_reader::of_text(text, "proteins.fa.gz", fasta_lines);
        fasta_reader reader(lines);
        fasta_record r;
        try {
            // The first case yields a good record before its error, so one call would not be
            // enough.
            while (reader.next(r)) {
            }
            ADD_FAILURE() << "no error for " << message;
        } catch (const ts1::error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

// Hands out `head`, then `fill` up to 64 MiB in all, a few KiB per read,
// and counts the bytes handed out.
class endless_source : public ts1::byte_source {
public:
    endless_source(std::string head, char fill) : head_(std::move(head)), fill_(fill) {}
    const std::string& name() const override { return name_; }
    std::size_t read(std::span<char> into) override {
        // The last term is what remains of the 64 MiB; at zero the read returns 0, the end of
        // input, so a reader that takes too much still finishes and fails on the count.
        const std::size_t n = std::min({into.size(), std::size_t{4096}, (std::size_t{64} << 20) - given_});
        for (std::size_t i = 0; i < n; ++i, ++given_) into[i] = given_ < head_.size() ? head_[given_] : fill_;
        return n;
    }
    std::size_t given() const { return given_; }

private:
    std::string name_ = "endless";
    std::string head_;
    char fill_;
    std::size_t given_ = 0;
};

TEST(FastaReader, RefusesTextThatIsNoFastaAtItsFirstBytes) {
    // Text longer than any first line needs: a reader that looked for the
    // end of its first line would read all of it.
    const struct {
        const char* label;
        std::string head;
        char fill;
        std::size_t line;
    } cases[] = {
        {"letters", "", 'A', 1},
        {"letters_after_blank_lines", "\n \t\r\n\v\f\n", 'A', 4},
        {"header_sign_after_a_blank", " ", '>', 1},
        {"letters_after_a_byte_order_mark", "\xEF\xBB\xBF", 'M', 1},
        {"a_second_byte_order_mark", "\xEF\xBB\xBF\xEF\xBB\xBF", '>', 1},
        {"header_sign_after_a_carriage_return", "\n\r", '>', 2},
    };
    for (const auto& c : cases) {
        endless_source source(c.head, c.fill);
        ts1::io::line_reader lines(source, "in.fa", fasta_lines);
        fasta_reader reader(lines);
        fasta_record r;
        try {
            reader.next(r);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const ts1::error& e) {
            EXPECT_EQ(e.what(), "in.fa: line " + std::to_string(c.line) + ": text before the first '>' header")
                << c.label;
        }
        EXPECT_LE(source.given(), std::size_t{2} << 20) << c.label;  // the reader's first fill, no more
    }
}

TEST(FastaReader, BlankTextOfAnyLengthMayComeFirst) {
    // More blank bytes than the reader's buffer holds, in one line and in
    // many, before a byte-order mark's place is long gone.
    const std::string long_blank(std::size_t{3} << 20, ' ');
    const struct {
        const char* label;
        std::string text;
        std::size_t header_line;
    } cases[] = {
        {"one_long_blank_line", long_blank + "\n>a x\nAC\n", 2},
        {"many_blank_lines", std::string(std::size_t{3} << 20, '\n') + ">a x\nAC\n", (std::size_t{3} << 20) + 1},
        {"byte_order_mark_and_blank_line", "\xEF\xBB\xBF \r\n>a x\r\nAC", 2},
        {"byte_order_mark_then_header", "\xEF\xBB\xBF>a x\nAC", 1},
    };
    for (const auto& c : cases) {
        ts1::io::line_reader lines = ts1::io::line_reader::of_text(c.text, "in.fa", fasta_lines);
        fasta_reader reader(lines);
        fasta_record r;
        ASSERT_TRUE(reader.next(r)) << c.label;
        // Equality also shows that the byte-order mark, the '>' and a carriage return before the
        // line feed stay out of the header.
        EXPECT_EQ(r.header, "a x") << c.label;
        EXPECT_EQ(r.line, c.header_line) << c.label;
        EXPECT_EQ(r.residues, "AC") << c.label;
        EXPECT_FALSE(reader.next(r)) << c.label;
    }
}

}  // namespace
}  // namespace ts1::io
