// The FASTA record reader on its own, over a line reader, as other front
// ends use it: what each record carries, and errors under the reader's label.
#include "fasta_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tool_error.hpp"

namespace fasta_to_stdin {
namespace {

TEST(FastaReader, RecordsCarryNumberHeaderLineAndResidues) {
    // Header lines are 2, 6, 8 and 10, since blank lines count too. The first record joins "MK-V"
    // and "L*a" into "MKVLa", and the last line has no line feed.
    const std::string text = "\n>sp|P1|A first\r\nMK-V\r\n\r\nL*a\n>P2\tsecond\nC D\n>id \t two  words \nK\n>\nW";
    tools::line_reader lines = tools::line_reader::of_text(text, "in.fa", fasta_lines);
    fasta_reader reader(lines);
    struct expected {
        std::int64_t number;
        std::size_t line;
        const char* header;
        const char* identifier;
        const char* description;
        const char* residues;
    };
    // The header loses its '>' and line end but keeps inner and trailing blanks. The identifier
    // ends at the first white space, and the description starts after that whole run, so "id \t
    // two  words " splits into "id" and "two  words ".
    const expected want[] = {
        {1, 2, "sp|P1|A first", "sp|P1|A", "first", "MKVLa"},
        {2, 6, "P2\tsecond", "P2", "second", "CD"},
        {3, 8, "id \t two  words ", "id", "two  words ", "K"},
        {4, 10, "", "", "", "W"},
    };
    // One record serves all calls, so anything next() left over from the record before would show
    // up in the following row.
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
    // Asking again after the end must still give false.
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
        tools::line_reader lines = tools::line_reader::of_text(text, "proteins.fa.gz", fasta_lines);
        fasta_reader reader(lines);
        fasta_record r;
        try {
            // Reads on until the error, as good records may come before it; a normal end falls
            // through to the failure below.
            while (reader.next(r)) {
            }
            ADD_FAILURE() << "no error for " << message;
        } catch (const tools::tool_error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

}  // namespace
}  // namespace fasta_to_stdin
