// The tool entry's exit statuses and messages, and the byte quoting of
// messages.
#include "common/tool_entry.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "testingshift1/error.hpp"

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
        {"failure", [] { throw ts1::error("in.fa: line 3: bad"); }, 1, "", "demo: in.fa: line 3: bad\n"},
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

// A stream buffer in front of a full disk: it holds `room` bytes, and
// every write of them to the disk fails as write(2) does, with ENOSPC.
class full_disk_buf : public std::streambuf {
public:
    explicit full_disk_buf(std::size_t room) : buf_(room) { setp(buf_.data(), buf_.data() + buf_.size()); }

protected:
    int overflow(int) override { return disk_full(); }
    int sync() override { return pptr() == pbase() ? 0 : disk_full(); }

private:
    static int disk_full() {
        errno = ENOSPC;
        return -1;
    }
    std::vector<char> buf_;
};

// The reason of a failed write is told when the failure is the entry's own
// write or flush; a failure inside the body is told without one, whatever
// errno the body left behind.
TEST(ToolEntry, FailedWriteOfStandardOutputTellsItsReason) {
    const std::string big(500, 'x');
    const struct {
        const char* label;
        std::function<void(std::ostream&)> body;
        const char* err;
    } cases[] = {
        {"help, held until the flush", [](std::ostream&) { throw tools::help_requested{}; },
         "demo: standard output: write error: No space left on device\n"},
        {"body's output, held until the flush", [](std::ostream& out) { out << "x"; },
         "demo: standard output: write error: No space left on device\n"},
        {"body's output, failed in the body",
         [&big](std::ostream& out) {
             out << big;
             errno = ENOENT;  // left by some later call of the body
         },
         "demo: standard output: write error\n"},
    };
    for (const auto& c : cases) {
        full_disk_buf disk(64);
        std::ostream out(&disk);
        std::ostringstream err;
        const int status = tools::run_tool(
            {"demo", "Usage: demo\n"}, {}, [&](auto&) { c.body(out); }, out, err);
        EXPECT_EQ(status, 1) << c.label;
        EXPECT_EQ(err.str(), c.err) << c.label;
    }
    // Help longer than the buffer fails while it is written, not at the flush.
    full_disk_buf disk(64);
    std::ostream out(&disk);
    std::ostringstream err;
    EXPECT_EQ(tools::run_tool(
                  {"demo", big}, {}, [](auto&) { throw tools::help_requested{}; }, out, err),
              1);
    EXPECT_EQ(err.str(), "demo: standard output: write error: No space left on device\n");
}

// Every tool, as a process with /dev/full as its standard output: --help
// fails with one line naming standard output and the reason.
TEST(ToolEntry, HelpToAFullDiskFailsWithItsReason) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is missing";
    const std::filesystem::path err_file =
        std::filesystem::temp_directory_path() / ("tool-entry-err-" + std::to_string(::getpid()));
    std::stringstream tools_list(ENTRY_TOOLS);
    int tools_run = 0;
    for (std::string exe; std::getline(tools_list, exe, ':');) {
        const std::string name = std::filesystem::path(exe).filename().string();
        const std::string cmd = "'" + exe + "' --help > /dev/full 2> '" + err_file.string() + "'";
        const int raw = std::system(cmd.c_str());
        std::ifstream in(err_file);
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << name;
        EXPECT_EQ(err, name + ": standard output: write error: No space left on device\n") << name;
        ++tools_run;
    }
    std::filesystem::remove(err_file);
    EXPECT_GE(tools_run, 3);
}

}  // namespace
