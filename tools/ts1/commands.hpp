// The subcommands of ts1 and the entry that picks one: "ts1 COMMAND
// [options] ...". A new subcommand is one more entry in the table.
#pragma once

#include <span>
#include <string_view>

#include "common/tool_entry.hpp"

namespace ts1_cli {

struct subcommand {
    std::string_view name;     // as typed after "ts1"
    std::string_view summary;  // one line for "ts1 --help"
    tools::tool_info info;     // the name in messages ("ts1 scan") and the help text
    tools::tool_body body;
};

// Every subcommand, in the order "ts1 --help" lists them.
std::span<const subcommand> subcommands();

// Runs "ts1" with its arguments and returns the exit status: the
// subcommand's, or 0 for --help and --version, 2 for a missing or unknown
// command.
int run_ts1(int argc, char** argv);

}  // namespace ts1_cli
