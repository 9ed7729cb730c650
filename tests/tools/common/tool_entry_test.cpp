// The tool entry's exit statuses and messages, and the byte quoting of
// messages.
#include "common/tool_entry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/quote.hpp"
#include "common/tool_error.hpp"

namespace {

struct entry_case {
    const char* label;
    std::function<void()> body;
    int status;
    std::string out, err;
};

TEST(ToolEntry, OutcomeGivesStatusAndMessage) {
    const entry_case cases[] = {
        {"success", [] {}, 0, "", ""},
        {"failure", [] { throw tools::tool_error("in.fa: line 3: bad"); }, 1, "", "demo: in.fa: line 3: bad\n"},
        {"failure_of_another_kind", [] { throw std::runtime_error("disk gone"); }, 1, "", "demo: disk gone\n"},
        {"out_of_memory", [] { throw std::bad_alloc(); }, 1, "", "demo: out of memory\n"},
        {"usage", [] { throw tools::usage_error("unknown option -x"); }, 2, "",
         "demo: unknown option -x\nTry 'demo --help'.\n"},
        {"help", [] { throw tools::help_requested{}; }, 0, "Usage: demo\n", ""},
    };
    for (const entry_case& c : cases) {
        std::ostringstream out, err;
        const int status = tools::run_tool(
            {"demo", "Usage: demo\n"}, {"a"}, [&](auto&) { c.body(); }, out, err);
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(out.str(), c.out) << c.label;
        EXPECT_EQ(err.str(), c.err) << c.label;
    }
}

TEST(ToolEntry, BodyGetsTheArgumentsAfterTheProgramName) {
    char prog[] = "demo", a[] = "-o", b[] = "x";
    char* argv[] = {prog, a, b, nullptr};
    std::vector<std::string_view> seen;
    EXPECT_EQ(tools::run_tool({"demo", ""}, 3, argv, [&](const auto& args) { seen = args; }), 0);
    EXPECT_EQ(seen, (std::vector<std::string_view>{"-o", "x"}));
}

TEST(ToolEntry, FailedWriteOfStandardOutputIsAFailure) {
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    EXPECT_EQ(tools::run_tool(
                  {"demo", "help"}, {}, [](auto&) {}, out, err),
              1);
    EXPECT_EQ(err.str(), "demo: standard output: write error\n");
    std::ostringstream err2;
    EXPECT_EQ(tools::run_tool(
                  {"demo", "help"}, {}, [](auto&) { throw tools::help_requested{}; }, out, err2),
              1);
}

TEST(Quote, EveryByteShowsUnambiguously) {
    struct quote_case {
        std::string bytes;
        char mark;
        const char* quoted;
    };
    const quote_case cases[] = {
        {"", '"', "\"\""},
        {"SEQ01 a~", '"', "\"SEQ01 a~\""},
        {"a\"b\\c", '"', "\"a\\\"b\\\\c\""},
        {"it's", '\'', "'it\\'s'"},
        {"it\"s", '\'', "'it\"s'"},
        {std::string("\t\r\n\x7f\x80\xff\0", 7), '"', "\"\\x09\\x0d\\x0a\\x7f\\x80\\xff\\x00\""},
    };
    for (const quote_case& c : cases) EXPECT_EQ(tools::quote(c.bytes, c.mark), c.quoted) << c.quoted;
}

}  // namespace
