// The line reader under both line-end rules, from memory, from a source that
// hands out a few bytes at a time, and from files.
#include "testingshift1/io/line_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testingshift1/error.hpp"

namespace {

using ts1::io::last_line;
using ts1::io::line_end;
using ts1::io::line_reader;
using ts1::io::line_rule;

// Runs line_reader under two line-end rules and compares the lines it yields and the message it
// fails with. A table of short texts goes through each rule's cases twice over, from memory and
// from chunked_source, with lines_of gathering the outcome. Separate tests cover a line of 3 MiB,
// the line numbers in errors raised by a caller, and errors that start in the input file itself.
constexpr line_rule strict{line_end::lf, last_line::needs_lf};
// Drops one carriage return at a line's end, so "a\r\r\n" gives "a\r", and takes a last line that
// has no line feed.
constexpr line_rule lenient{line_end::crlf_or_lf, last_line::may_lack_lf};

// Hands out at most `chunk` bytes per read, so that lines cross every
// possible buffer boundary.
class chunked_source : public ts1::byte_source {
public:
    chunked_source(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    const std::string& name() const override { return name_; }
    std::size_t read(std::span<char> into) override {
        // At the end of the text the last term is 0, and returning 0 tells the reader so. A chunk
        // of 0 would look like the end at once.
        const std::size_t n = std::min({chunk_, into.size(), text_.size() - pos_});
        std::copy_n(text_.data() + pos_, n, into.data());
        pos_ += n;
        return n;
    }

private:
    std::string name_ = "chunks";
    std::string text_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

// The lines `in` yields, or the message it fails with after them.
std::vector<std::string> lines_of(line_reader& in, std::string& error) {
    // Declared outside the try, so lines read before an error are still returned: "a\nb" under
    // strict gives "a" and the message.
    std::vector<std::string> lines;
    std::string_view line;
    try {
        while (in.next(line)) lines.emplace_back(line);
    } catch (const ts1::error& e) {
        // Written just on failure, so callers pass in an empty string and read empty as no error.
        error = e.what();
    }
    return lines;
}

struct line_case {
    const char* label;
    std::string text;
    line_rule rule;
    std::vector<std::string> lines;
    std::string error;  // after the lines; empty when none
};

const line_case line_cases[] = {
    {"lf", "a\nbc\n", strict, {"a", "bc"}, ""},
    {"empty_input", "", strict, {}, ""},
    {"empty_lines", "\n\n", strict, {"", ""}, ""},
    {"carriage_return_kept_under_lf", "a\r\nb\r\n", strict, {"a\r", "b\r"}, ""},
    {"carriage_return_dropped_before_lf", "a\r\nb\r\n", lenient, {"a", "b"}, ""},
    {"only_the_last_carriage_return_dropped", "a\r\r\nb\rc\n", lenient, {"a\r", "b\rc"}, ""},
    {"last_line_refused_without_lf", "a\nb", strict, {"a"}, "in: line 2: the last line has no line feed"},
    {"last_line_accepted_without_lf", "a\nb", lenient, {"a", "b"}, ""},
    {"carriage_return_dropped_at_the_end", "a\nb\r", lenient, {"a", "b"}, ""},
};

class LineCases : public testing::TestWithParam<line_case> {};

TEST_P(LineCases, FromMemoryAndFromAnySource) {
    const line_case& c = GetParam();
    {
        line_reader in = line_reader::of_text(c.text, "in", c.rule);
        std::string error;
        EXPECT_EQ(lines_of(in, error), c.lines);
        EXPECT_EQ(error, c.error);
    }
    // One byte at a time parts "\r\n" between two reads; 1 << 20 exceeds every text in the table,
    // so one read can hand out all of it.
    for (const std::size_t chunk : {1, 2, 3, 1 << 20}) {
        chunked_source source(c.text, chunk);
        line_reader in(source, "in", c.rule);
        std::string error;
        EXPECT_EQ(lines_of(in, error), c.lines) << "chunks of " << chunk;
        EXPECT_EQ(error, c.error) << "chunks of " << chunk;
        if (c.error.empty()) {
            EXPECT_EQ(in.line_number(), c.lines.size());
        }
    }
}

// The labels become test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, LineCases, testing::ValuesIn(line_cases),
                         [](const testing::TestParamInfo<line_case>& p) { return p.param.label; });

TEST(LineReader, LinesLongerThanTheBufferComeWhole) {
    // Three lines around one of 3 MiB, several times the first buffer.
    const std::string long_line(3 << 20, 'x');
    // At 64 KiB or less per read, the long line needs at least 48 reads to arrive.
    chunked_source source("a\n" + long_line + "\r\nb", 64 << 10);
    line_reader in(source, "in", lenient);
    std::string error;
    const std::vector<std::string> lines = lines_of(in, error);
    // Stops the test here on a wrong count, since the checks below index three lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], long_line);
    EXPECT_EQ(lines[2], "b");
    EXPECT_EQ(error, "");
}

TEST(LineReader, FailNamesTheLabelAndLine) {
    line_reader in = line_reader::of_text("a\nb\nc\n", "names.tsv", strict);
    std::string_view line;
    ASSERT_TRUE(in.next(line));
    ASSERT_TRUE(in.next(line));
    try {
        in.fail("bad");
        FAIL() << "fail() returned";
    } catch (const ts1::error& e) {
        EXPECT_STREQ(e.what(), "names.tsv: line 2: bad");
    }
    try {
        // The line passed in counts here, not the reader's position, which is still 2.
        in.fail_at(1, "earlier");
        FAIL() << "fail_at() returned";
    } catch (const ts1::error& e) {
        EXPECT_STREQ(e.what(), "names.tsv: line 1: earlier");
    }
}

TEST(InputFile, OpenAndReadErrorsNameTheFile) {
    const std::filesystem::path dir = testing::TempDir() + "line_reader_test_dir";
    std::filesystem::create_directories(dir);
    const auto message_of = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const ts1::error& e) {
            return e.what();
        }
        // No error gives an empty message, which then fails the comparison with the expected text.
        return "";
    };
    // The path ends in "missing" but the label is "missing.fa", so the message shows which of the
    // two is reported.
    EXPECT_EQ(message_of([&] { ts1::input_file f(dir / "missing", "missing.fa", ts1::input_words::tools); }),
              "missing.fa: cannot open for reading: No such file or directory");
    EXPECT_EQ(message_of([&] {
                  ts1::input_file f(dir, "folder.fa", ts1::input_words::tools);
                  line_reader in(f, f.name(), lenient);
                  std::string_view line;
                  // A folder can be opened for reading, but reading bytes from it fails, so the
                  // error comes from this call.
                  in.next(line);
              }),
              "folder.fa: read error: Is a directory");
}

}  // namespace
