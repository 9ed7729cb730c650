#include "common/tool_entry.hpp"

#include <csignal>
#include <iostream>
#include <new>

#include "common/tool_error.hpp"

namespace tools {

namespace {
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
}  // namespace

int run_tool(const tool_info& tool, const std::vector<std::string_view>& args, const tool_body& body, std::ostream& out,
             std::ostream& err) {
    try {
        body(args);
        out.flush();
        if (!out) throw tool_error("standard output: write error");
        return 0;
    } catch (const help_requested&) {
        out << tool.help;
        out.flush();
        return out ? 0 : exit_failure;
    } catch (const usage_error& e) {
        err << tool.name << ": " << e.what() << "\nTry '" << tool.name << " --help'.\n";
        return exit_usage;
    } catch (const std::bad_alloc&) {
        err << tool.name << ": out of memory\n";
        return exit_failure;
    } catch (const std::exception& e) {
        err << tool.name << ": " << e.what() << '\n';
        return exit_failure;
    }
}

int run_tool(const tool_info& tool, int argc, char** argv, const tool_body& body) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return run_tool(tool, args, body, std::cout, std::cerr);
}

}  // namespace tools
