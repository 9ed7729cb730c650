/*
 * Picks the subcommand named by the first argument and runs it through the same tools::run_tool
 * that serves plain ts1. One table drives both the lookup and the command list in the main help,
 * so the two cannot differ. When no name matches, main_body deals with what is left: the general
 * options and the usage errors.
 */
#include "commands.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "testingshift1/error.hpp"
#include "scan_command.hpp"
#include "shard_commands.hpp"
#include "train_commands.hpp"
#include "version.hpp"

namespace ts1_cli {

namespace {

const subcommand* find(std::string_view name) {
    for (const subcommand& c : subcommands()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::string main_help() {
    std::string help =
        "Usage: ts1 COMMAND [options] ...\n"
        "\n"
        "Scans protein sequences with the window network of testingShift1.\n"
        "\n"
        "Commands:\n";
    for (const subcommand& c : subcommands()) {
        std::string name(c.name);
        // Pads names to a column of 12, with at least two spaces after longer ones: "scan" gets 8
        // spaces, "evaluate" 4, and a name of 11 letters would widen its row to 13.
        name.resize(std::max<std::size_t>(name.size() + 2, 12), ' ');
        help += "  " + name + std::string(c.summary) + "\n";
    }
    help +=
        "\n"
        "Options:\n"
        "  -h, --help  print this text and exit\n"
        "  --version   print the version and exit\n"
        "\n"
        "'ts1 COMMAND --help' describes a command. Example:\n"
        "  ts1 scan proteins.fa.gz -w weights -o results --html\n";
    return help;
}

// Runs only when the first argument is no subcommand, so every path but --version ends in an
// exception.
void main_body(const std::vector<std::string_view>& args) {
    if (args.empty()) throw tools::usage_error("no command given");
    const std::string_view first = args[0];
    if (first == "-h" || first == "--help") throw tools::help_requested{};
    if (first == "--version") {
        std::cout << version_text();
        return;
    }
    if (first.starts_with('-')) throw tools::usage_error("unknown option " + std::string(first));
    throw tools::usage_error("unknown command '" + std::string(first) + "'");
}

}  // namespace

std::span<const subcommand> subcommands() {
    // Static because the returned span, and the pointers find() takes from it, outlive the call.
    static const subcommand table[] = {
        {"scan", "scan FASTA or sequence files into a results folder", {"ts1 scan", scan_help}, scan_body},
        {"plan",
         "split FASTA files into shards that 'ts1 scan --plan' scores one by one",
         {"ts1 plan", plan_help},
         plan_body},
        {"merge",
         "join the shard folders into the results folder of the whole run",
         {"ts1 merge", merge_help},
         merge_body},
        {"train", "train the network on proteins with labelled sites", {"ts1 train", train_help}, train_body},
        {"evaluate", "measure a network's hits against labelled sites", {"ts1 evaluate", evaluate_help}, evaluate_body},
    };
    return table;
}

int run_ts1(int argc, char** argv) {
    // Without arguments argv[1] is a null pointer, which must not become a string_view.
    if (argc >= 2) {
        // Dropping one argument puts the command's name where the program's name was, so the body
        // sees only what follows it.
        if (const subcommand* c = find(argv[1])) return tools::run_tool(c->info, argc - 1, argv + 1, c->body);
    }
    const std::string help = main_help();
    return tools::run_tool({"ts1", help}, argc, argv, main_body);
}

}  // namespace ts1_cli
