#include "testingshift1/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using ts1::quoting;

TEST(Quoted, EveryByteShowsUnambiguously) {
    struct quote_case {
        std::string bytes;
        quoting how;
        std::string quoted;
    };
    const quoting hex_marks{.mark = '"', .escape_marks = quoting::escape::hex, .most = 40};
    const quote_case cases[] = {
        {"", {}, "\"\""},
        {"SEQ01 a~", {}, "\"SEQ01 a~\""},
        {"a\"b\\c", {}, "\"a\\\"b\\\\c\""},
        {"it's", {.mark = '\''}, "'it\\'s'"},
        {"it\"s", {.mark = '\''}, "'it\"s'"},
        {std::string("\t\r\n\x7f\x80\xff\0", 7), {}, "\"\\x09\\x0d\\x0a\\x7f\\x80\\xff\\x00\""},
        // The weight files' form: the mark and the backslash in hexadecimal
        // too, and the item cut after 40 bytes with "..." inside the marks.
        {"a\"b\\c", hex_marks, "\"a\\x22b\\x5cc\""},
        {std::string(40, 'x'), hex_marks, "\"" + std::string(40, 'x') + "\""},
        {std::string(41, 'x') + "\x01", hex_marks, "\"" + std::string(40, 'x') + "...\""},
        {std::string(39, 'x') + "\x01y", hex_marks, "\"" + std::string(39, 'x') + "\\x01...\""},
    };
    for (const quote_case& c : cases) EXPECT_EQ(ts1::quoted(c.bytes, c.how), c.quoted) << c.quoted;
}

TEST(Error, NamesTheFileTheLineAndTheSystemsReason) {
    EXPECT_STREQ(ts1::error("in.fa", 3, "bad").what(), "in.fa: line 3: bad");
    EXPECT_STREQ(ts1::error("in.fa", 0, "bad").what(), "in.fa: bad");
    const ts1::error e = ts1::file_failure("in.fa", "cannot open", ENOENT);
    EXPECT_STREQ(e.what(), "in.fa: cannot open: No such file or directory");
    EXPECT_EQ(e.file(), "in.fa");
    EXPECT_EQ(e.error_number(), ENOENT);
    // A content problem carries no file and no error number: Python tells
    // the two kinds apart by it.
    const ts1::error content("Weights1: value 3 of 9 is missing");
    EXPECT_EQ(content.error_number(), 0);
    EXPECT_TRUE(content.file().empty());
    EXPECT_STREQ(ts1::same_file_error("STDOUT", "STDIN").what(),
                 "STDOUT: is the same file as the input STDIN; nothing was written");
}

}  // namespace
