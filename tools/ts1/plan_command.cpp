/*
 * Turns a list of input files and a shard count into a plan file. plan_body refuses everything
 * wrong with the command line first, then lets make_plan read the inputs, and opens the output
 * only when the plan is complete. An error while reading therefore leaves an existing plan file
 * untouched.
 */
#include <optional>
#include <string>

#include "common/options.hpp"
#include "testingshift1/io/safe_output.hpp"
#include "testingshift1/error.hpp"
#include "shard_commands.hpp"
#include "shard_plan.hpp"

namespace ts1_cli {

const std::string_view plan_help = R"(Usage: ts1 plan [options] INPUT... -n SHARDS -o PLAN

Reads the FASTA files INPUT once, without scoring, and writes a plan
that splits their records into SHARDS shards of about equal size. Each
shard is then scored on its own, on any machine that sees the same files
under the same names, with 'ts1 scan --plan PLAN --shard I', and 'ts1 merge'
joins the shard folders into the results folder of one 'ts1 scan' over all
INPUTs. The plan holds, for each shard, its records, the byte offset of its
first header and the identifier of the record there, the encoder code
entering it and what it needs of the names before it, so that its sequence
numbers, names and scores are the whole run's. The plan's id, which every
shard's manifest carries, is the SHA-256 of the plan file.

Options:
  -n, --shards N        the number of shards, 1 to 100000
  -o, --output PLAN     the plan file to write
      --whole           score sequences longer than a sequence line holds
                        whole (as 'ts1 scan --whole'); the legacy files are
                        then left out of every shard
  -h, --help            print this text and exit

Inputs must be files (not standard input), plain or compressed with gzip or
bgzip, and must not change until every shard is scored: a shard refuses an
input whose size or time differs from the plan's. A shard enters a plain
file at its offset but decompresses a compressed one from its start, so for
many shards give plain files.

Example:
  ts1 plan proteins.fa -n 7 -o proteins.plan

Exit status: 0 on success, 1 when an input cannot be read or split or the
plan cannot be written, 2 on a wrong command line.
)";

namespace {

// Text that is no whole number and a number outside 1 to most_shards give the same message, which
// quotes the text as typed.
int parse_shards(const std::string& text) {
    const std::optional<int> n = tools::whole_number<int>(text);
    if (!n || *n < 1 || *n > most_shards) {
        throw tools::usage_error("option --shards needs a whole number from 1 to " + std::to_string(most_shards) +
                                 ", not '" + text + "'");
    }
    return *n;
}

}  // namespace

// The options stay unset until given, so a missing one can be told from its value. `shards` is
// kept as text and turned into a number only after the checks for missing arguments.
void plan_body(const std::vector<std::string_view>& args) {
    std::optional<std::string> shards, output;
    bool whole = false;
    const std::vector<std::string> inputs = tools::option_parser()
                                                .value('n', "shards", shards)
                                                .value('o', "output", output)
                                                .flag('\0', "whole", whole)
                                                .parse(args);
    if (inputs.empty()) throw tools::usage_error("no input given");
    // Standard input can be read only once and has no offset to return to, while each shard has to
    // open the inputs again, so "-" is refused anywhere in the list.
    for (const std::string& in : inputs) {
        if (in == "-") throw tools::usage_error("a plan needs files, not standard input");
    }
    if (!shards) throw tools::usage_error("option --shards is needed");
    if (!output || output->empty()) throw tools::usage_error("option --output is needed");
    const int n = parse_shards(*shards);

    const shard_plan plan = make_plan(inputs, n, whole);
    // The identities of the inputs go to safe_output along with the names to quote, so that the
    // plan is not written over a file it describes, even under another path.
    std::vector<ts1::io::input_id> ids;
    for (const std::string& in : inputs) {
        if (const auto id = ts1::id_of(std::filesystem::path(in))) ids.push_back({*id, in});
    }
    ts1::io::safe_output out(*output, ids);
    out.write(plan_text(plan));
    out.commit();
}

}  // namespace ts1_cli
