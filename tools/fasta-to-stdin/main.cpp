// fasta-to-stdin: turns FASTA records into the sequence file "STDIN" that
// testingShift1 reads, and writes a map from the names it gives the records
// back to their FASTA identifiers.

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/io/line_reader.hpp"
#include "common/options.hpp"
#include "testingshift1/io/interrupts.hpp"
#include "testingshift1/io/results_folder.hpp"
#include "testingshift1/io/safe_output.hpp"
#include "common/tool_entry.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/io/convert.hpp"
#include "testingshift1/io/fasta_records.hpp"
#include "testingshift1/io/name_table.hpp"
#include "testingshift1/params.hpp"

namespace {

namespace fs = std::filesystem;
using tools::usage_error;

// The help text, with the layout's numbers taken from the constants.
std::string help_text() {
    const auto n = [](auto v) { return std::to_string(v); };
    // The raw string pieces are printed as they stand, line breaks included, so rewrapping them
    // here changes the help's layout.
    return std::string(R"(Usage: fasta-to-stdin [-o OUT] [-m MAP] [INPUT]

Converts the FASTA records of INPUT (standard input when INPUT is missing
or "-") into the sequence file that testingShift1 reads, and writes a map
from the record names to the FASTA identifiers.

Options:
  -o, --output OUT  sequence file to write (default: STDIN in the current
                    folder); "-" writes it to standard output
  -m, --map MAP     names map to write (default: names.tsv in the folder
                    of OUT, or in the current folder when OUT is "-");
                    "-" writes it to standard output
  -h, --help        print this text and exit

Each record becomes one line: ">", a five-character name, a blank, then
the residues from column )") +
           n(ts1::residue_offset(ts1::io::marker_column) + 1) +
           R"( on. Letters are kept exactly as they are;
'-', '*' and white space are dropped; any other character is an error.
The name is the identifier (the header's first word) when it has 1 to )" +
           n(std::tuple_size_v<ts1::io::record_name>) + R"(
printable characters and is not taken yet, otherwise the next free name
of ~0001, ~0002, ..., ~zzzz (base )" +
           n(ts1::io::name_base) + R"().

The names map is tab-separated: a line "name_field identifier length",
then per record its )" +
           n(ts1::name_width) + R"(-character name field, its header line without ">"
and its residue count.

A record longer than )" +
           n(ts1::io::max_residues) + R"( residues, which testingShift1 does not read
whole, is written all the same with a warning on standard error.
Both files appear only when the whole input has been converted; when both
are regular files (or new) in one folder, they are replaced together, so
that the folder never holds one run's sequence file beside another run's
names map, also after an interrupt or a kill. A symbolic link as OUT or MAP
is followed; a FIFO or a device is written in place; an output that is the
input itself is refused.

Exit status: 0 on success, 1 on bad input or a file error, 2 on a wrong
command line.
)";
}

// In output, map and input alike, "-" stands for a standard stream. map has no default of its own
// because it depends on output; parse() fills it in.
struct options {
    std::string output = "STDIN";
    std::string map;
    std::string input = "-";
};

// The two options land in optionals so that a name given as empty, which is refused, can be told
// from one not given, which gets a default.
options parse(const std::vector<std::string_view>& args) {
    std::optional<std::string> output, map;
    const std::vector<std::string> operands =
        tools::option_parser().value('o', "output", output).value('m', "map", map).parse(args);
    if (operands.size() > 1) throw usage_error("more than one input named (" + operands[0] + ", " + operands[1] + ")");
    options opts;
    if (output) opts.output = *output;
    if (!operands.empty()) opts.input = operands[0];
    if (opts.output.empty() || (map && map->empty())) throw usage_error("empty file name");
    if (map) {
        opts.map = *map;
    } else {
        using ts1::io::names_map_name;
        // The default map follows the sequence file: "-o out/STDIN" puts it in "out", while a bare
        // "STDIN" has an empty parent path and leaves it in the current folder.
        opts.map = opts.output == "-" ? std::string(names_map_name)
                                      : (std::filesystem::path(opts.output).parent_path() / names_map_name).string();
    }
    // This compares the spelling only, after the defaults are filled in, so it also catches an -o
    // that equals the default map name. Different spellings of one file are left to same_target().
    if (opts.map == opts.output) {
        throw usage_error("the sequence file and the names map cannot both be " +
                          (opts.output == "-" ? std::string("standard output") : opts.output));
    }
    return opts;
}

// Two names that lead to the same file, such as "x" and "./x".
bool same_target(const ts1::io::safe_output& a, const ts1::io::safe_output& b) {
    if (a.target() == "-" || b.target() == "-") return false;
    const auto resolved = [](const std::filesystem::path& p, std::error_code& ec) {
        // weakly_canonical also accepts a path whose last parts do not exist yet, which a new
        // output needs; symbolic links in the existing part are resolved.
        return std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    };
    std::error_code ec_a, ec_b;
    const auto pa = resolved(a.target(), ec_a);
    const auto pb = resolved(b.target(), ec_b);
    return !ec_a && !ec_b && pa == pb;
}

// Whether both outputs are regular files (or new ones) of one folder: the
// two are then committed together, so that a reader of the folder never
// finds a sequence file beside the names map of another run.
bool one_folder_pair(const options& opts) {
    if (opts.output == "-" || opts.map == "-") return false;
    for (const std::string* name : {&opts.output, &opts.map}) {
        struct stat st {};
        // lstat looks at a symbolic link itself, so a link as output rules out the pair and takes
        // the separate route in run(). A name that does not exist yet makes lstat fail and counts
        // as a new file.
        if (::lstat(name->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    }
    const auto folder_of = [](const std::string& name) {
        const fs::path parent = fs::path(name).parent_path();
        // A bare file name has an empty parent path, which equivalent() could not look up, so it
        // becomes ".".
        return parent.empty() ? fs::path(".") : parent;
    };
    std::error_code ec;
    // Folders are compared by identity, so "out" and "./out" match; a folder that cannot be
    // examined gives false. Equal file names also give false, which sends "x" and "./x" to the
    // same_target() check in run() instead of opening one name twice.
    return fs::equivalent(folder_of(opts.output), folder_of(opts.map), ec) && !ec &&
           fs::path(opts.output).filename() != fs::path(opts.map).filename();
}

// The outputs of one folder written and committed as one.
void convert_pair(const options& opts, ts1::io::line_reader& lines, std::span<const ts1::io::input_id> inputs) {
    for (const std::string* name : {&opts.output, &opts.map}) {
        if (const auto id = ts1::id_of(fs::path(*name))) ts1::io::refuse_if_input(*name, *id, inputs);
    }
    // Only the bare names go to the folder object, and the map's own parent path is dropped. That
    // is right only because one_folder_pair() has found both parents to be the same folder, so it
    // must hold before this function is called.
    const std::string out_name = fs::path(opts.output).filename().string();
    const std::string map_name = fs::path(opts.map).filename().string();
    ts1::io::results_folder folder(fs::path(opts.output).parent_path(), {out_name, map_name}, inputs, true,
                                   ts1::io::system_steps(), false);
    ts1::io::safe_output& out = folder.open(out_name);
    ts1::io::safe_output& map = folder.open(map_name);
    ts1::io::fasta_reader records(lines);
    ts1::io::convert(records, out, map, std::cerr);
    // Both outputs are committed through the folder, not one by one. An exception from convert()
    // skips this line, so a failed conversion commits neither.
    folder.commit({});
}

// Opens the input, then takes one of two routes: outputs that form a pair go through
// convert_pair(), and all others are opened, checked and committed separately.
void run(const std::vector<std::string_view>& args) {
    const options opts = parse(args);
    const bool from_stdin = opts.input == "-";
    ts1::input_file input = from_stdin ? ts1::input_file::standard_input()
                                       : ts1::input_file(opts.input, opts.input, ts1::input_words::tools);
    std::vector<ts1::io::input_id> inputs;
    // The input is identified from its open descriptor rather than its name, so standard input
    // redirected from a file can be recognised as well. The list goes to both routes, which use it
    // to refuse an output that is the input.
    if (const auto id = ts1::id_of(input.descriptor())) inputs.push_back({*id, input.name()});

    if (one_folder_pair(opts)) {
        ts1::io::line_reader lines(input, input.name(), ts1::io::fasta_lines);
        convert_pair(opts, lines, inputs);
        return;
    }
    ts1::io::safe_output out(opts.output, inputs);
    ts1::io::safe_output map(opts.map, inputs);
    // This has to come before convert(): with one file behind both names, the map's commit would
    // replace the sequence file just committed.
    if (same_target(out, map)) {
        throw ts1::error(map.name() + ": is the same file as the sequence file " + out.name() +
                         "; choose another names map");
    }
    ts1::io::line_reader lines(input, input.name(), ts1::io::fasta_lines);
    ts1::io::fasta_reader records(lines);
    ts1::io::convert(records, out, map, std::cerr);
    // An interrupt between the two renames would leave this run's sequence
    // file beside the earlier run's map: it waits for both.
    const auto hold = ts1::io::hold_interrupts();
    // Neither commit is reached unless convert() has returned normally, so bad input found late
    // leaves both uncommitted.
    out.commit();
    map.commit();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string help = help_text();
    // run() returns nothing and reports failure only by throwing; the exit status is whatever
    // run_tool() returns.
    return tools::run_tool({"fasta-to-stdin", help}, argc, argv, run);
}
