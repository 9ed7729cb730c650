#include "common/tool_entry.hpp"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "testingshift1/io/interrupts.hpp"
#include "testingshift1/error.hpp"

namespace tools {

namespace {
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Tells why the writes to a stream from its making on failed. A stream
// keeps no reason of its own, so errno is cleared here and read when the
// final flush finds the stream failed; a stream that had failed before
// gives no reason.
class output_watch {
public:
    explicit output_watch(std::ostream& out) : out_(out), failed_before_(!out) { errno = 0; }

    // Flushes the stream: "standard output: write error" with the system's
    // reason when known, or nothing when every write got through.
    std::optional<std::string> failure() {
        out_.flush();
        if (out_) return std::nullopt;
        return ts1::with_reason("standard output: write error", failed_before_ ? 0 : errno);
    }

private:
    std::ostream& out_;
    bool failed_before_;
};

int fail(const tool_info& tool, std::ostream& err, const std::string& message) {
    err << tool.name << ": " << ts1::one_line(message) << '\n';
    return exit_failure;
}

}  // namespace

int run_tool(const tool_info& tool, const std::vector<std::string_view>& args, const tool_body& body, std::ostream& out,
             std::ostream& err) {
    try {
        body(args);
        // What the body wrote may have failed long before, when errno no
        // longer tells why; a failure in the last flush still does.
        output_watch watch(out);
        if (const auto failure = watch.failure()) throw ts1::error(*failure);
        return 0;
    } catch (const help_requested&) {
        output_watch watch(out);
        out << tool.help;
        if (const auto failure = watch.failure()) return fail(tool, err, *failure);
        return 0;
    } catch (const usage_error& e) {
        err << tool.name << ": " << ts1::one_line(e.what()) << "\nTry '" << tool.name << " --help'.\n";
        return exit_usage;
    } catch (const std::bad_alloc&) {
        return fail(tool, err, "out of memory");
    } catch (const std::exception& e) {
        return fail(tool, err, e.what());
    }
}

int run_tool(const tool_info& tool, int argc, char** argv, const tool_body& body) {
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit then fails with EFBIG, which the
    // output reports and whose unwinding removes the run's temporaries.
    std::signal(SIGXFSZ, SIG_IGN);
    ts1::io::watch_interrupts();
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return run_tool(tool, args, body, std::cout, std::cerr);
}

}  // namespace tools
