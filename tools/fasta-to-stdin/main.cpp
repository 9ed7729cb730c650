// fasta-to-stdin: turns FASTA records into the sequence file "STDIN" that
// testingShift1 reads, and writes a map from the names it gives the records
// back to their FASTA identifiers.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "convert.hpp"
#include "line_reader.hpp"
#include "output_file.hpp"
#include "tool_error.hpp"

namespace {

using fasta_to_stdin::ToolError;

constexpr std::string_view help_text =
    R"(Usage: fasta-to-stdin [-o OUT] [-m MAP] [INPUT]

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
the residues from column 8 on. Letters are kept exactly as they are;
'-', '*' and white space are dropped; any other character is an error.
The name is the identifier (the header's first word) when it has 1 to 5
printable characters and is not taken yet, otherwise the next free name
of ~0001, ~0002, ..., ~zzzz (base 62).

The names map is tab-separated: a line "name_field identifier length",
then per record its 6-character name field, its header line without ">"
and its residue count.

A record longer than 4993 residues, which testingShift1 does not read
whole, is written all the same with a warning on standard error.
Both files appear only when the whole input has been converted.

Exit status: 0 on success, 1 on bad input or a file error, 2 on a wrong
command line.
)";

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

struct Options {
    std::string output = "STDIN";
    std::optional<std::string> map;
    std::string input = "-";
    bool help = false;
};

struct UsageError {
    std::string message;
};

Options parse(int argc, char** argv) {
    Options opts;
    bool have_input = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view option) -> std::string {
            if (i + 1 >= argc) throw UsageError{"option " + std::string(option) + " needs a value"};
            return argv[++i];
        };
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && (arg == "-h" || arg == "--help")) {
            opts.help = true;
        } else if (!options_done && (arg == "-o" || arg == "--output")) {
            opts.output = value(arg);
        } else if (!options_done && arg.starts_with("--output=")) {
            opts.output = arg.substr(9);
        } else if (!options_done && (arg == "-m" || arg == "--map")) {
            opts.map = value(arg);
        } else if (!options_done && arg.starts_with("--map=")) {
            opts.map = arg.substr(6);
        } else if (!options_done && arg.size() > 1 && arg.starts_with('-')) {
            throw UsageError{"unknown option " + std::string(arg)};
        } else if (have_input) {
            throw UsageError{"more than one input named (" + opts.input + ", " + std::string(arg) + ")"};
        } else {
            opts.input = arg;
            have_input = true;
        }
    }
    if (opts.output.empty() || (opts.map && opts.map->empty())) throw UsageError{"empty file name"};
    if (!opts.map) {
        opts.map = opts.output == "-"
                       ? std::string("names.tsv")
                       : (std::filesystem::path(opts.output).parent_path() / "names.tsv").string();
    }
    if (*opts.map == opts.output) {
        throw UsageError{"the sequence file and the names map cannot both be " +
                         (opts.output == "-" ? std::string("standard output") : opts.output)};
    }
    return opts;
}

int run(const Options& opts) {
    const bool from_stdin = opts.input == "-";
    const std::string input = from_stdin ? std::string("standard input") : opts.input;
    std::FILE* file = stdin;
    if (!from_stdin) {
        errno = 0;
        file = std::fopen(opts.input.c_str(), "rb");
        if (file == nullptr) {
            const int err = errno;
            throw ToolError(input + ": cannot open for reading" +
                            (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
        }
    }
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f != stdin) std::fclose(f);
        }
    } closer{file};

    fasta_to_stdin::LineReader reader(file, input);
    fasta_to_stdin::OutputFile out(opts.output);
    fasta_to_stdin::OutputFile map(*opts.map);
    fasta_to_stdin::convert(reader, input, out, map, std::cerr);
    out.finish();
    map.finish();
    out.publish();
    map.publish();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options opts = parse(argc, argv);
        if (opts.help) {
            std::cout << help_text;
            std::cout.flush();
            return std::cout ? 0 : exit_failure;
        }
        return run(opts);
    } catch (const UsageError& e) {
        std::cerr << "fasta-to-stdin: " << e.message << "\n(fasta-to-stdin --help shows the usage)\n";
        return exit_usage;
    } catch (const ToolError& e) {
        std::cerr << "fasta-to-stdin: " << e.what() << '\n';
        return exit_failure;
    } catch (const std::exception& e) {
        std::cerr << "fasta-to-stdin: " << e.what() << '\n';
        return exit_failure;
    }
}
