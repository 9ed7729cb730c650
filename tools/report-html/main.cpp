// report-html: turns the output files of a testingShift1 run into one
// self-contained HTML page: the run summary, a sortable and filterable table
// of the sequences, and each sequence's residue profile drawn on demand.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "html_page.hpp"
#include "run_model.hpp"

namespace {

constexpr std::string_view usage_text =
    R"(Usage: report-html [-d FOLDER] [-m NAMES.tsv] [-o PAGE.html]

Reads the output files of a testingShift1 run, Tempor.dat, TestingResult.dat
and STDOUT, checks that they have their layout and agree with each other, and
writes one self-contained HTML page: the run summary, a table of the sequences
that sorts by any column and filters by name, hits and repeats, and, for the
sequence whose row is clicked, a plot of its residue profile.

Options:
  -d, --dir FOLDER     the folder holding the run's files (default: .)
  -m, --names FILE     the names map written by fasta-to-stdin, for the full
                       identifiers and original lengths of the sequences
  -o, --output FILE    the page to write (default: report.html in FOLDER);
                       - writes it to standard output
  -h, --help           show this text

Exit status: 0 when the page was written, 1 when a file is missing, does not
have its layout or disagrees with the others (the message names the file and
line), 2 for a wrong command line.
)";

struct options {
    std::filesystem::path folder = ".";
    std::optional<std::filesystem::path> names_map;
    std::optional<std::filesystem::path> output;
};

struct usage_error {
    std::string what;
};

options parse_command_line(int argc, char** argv, bool& help) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
            return o;
        }
        // Both "-d X" and "--dir=X" forms.
        std::string_view key = arg, value;
        bool has_value = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            key = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const auto take = [&]() -> std::string {
            if (has_value) return std::string(value);
            if (i + 1 >= argc) throw usage_error{std::string(arg) + " needs a value"};
            return argv[++i];
        };
        if (key == "-d" || key == "--dir") {
            o.folder = take();
        } else if (key == "-m" || key == "--names") {
            o.names_map = take();
        } else if (key == "-o" || key == "--output") {
            o.output = take();
        } else {
            throw usage_error{"unknown argument " + std::string(arg)};
        }
    }
    return o;
}

void write_all(std::FILE* f, const std::string& text, const std::string& label) {
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
        throw std::runtime_error(label + ": write failed: " + std::strerror(errno));
    }
}

// Writes the page next to its final place and renames it there, so that a
// failed run leaves no half-written page behind.
void write_page(const std::filesystem::path& out, const std::string& page) {
    const std::filesystem::path tmp = out.string() + ".tmp" + std::to_string(::getpid());
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error(out.string() + ": cannot create: " + std::strerror(errno));
    try {
        write_all(f, page, out.string());
    } catch (...) {
        std::fclose(f);
        std::filesystem::remove(tmp);
        throw;
    }
    if (std::fclose(f) != 0) {
        const int err = errno;
        std::filesystem::remove(tmp);
        throw std::runtime_error(out.string() + ": write failed: " + std::strerror(err));
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::filesystem::remove(tmp);
        throw std::runtime_error(out.string() + ": cannot replace: " + ec.message());
    }
}

int run(const options& o) {
    using namespace report_html;
    const run_data data = load_run(o.folder, o.names_map);

    page_options po;
    po.folder = o.folder.string();
    if (o.names_map) po.names_map = o.names_map->string();
    const std::string page = render_page(data, po);
    if (o.output && o.output->string() == "-") {
        write_all(stdout, page, "standard output");
    } else {
        write_page(o.output ? *o.output : o.folder / "report.html", page);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output (-o -) is reported as a failed write,
    // not a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        bool help = false;
        const options o = parse_command_line(argc, argv, help);
        if (help) {
            std::cout << usage_text;
            return std::cout.flush() ? 0 : 1;
        }
        return run(o);
    } catch (const usage_error& e) {
        std::cerr << "report-html: " << e.what << "\nTry 'report-html --help'.\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "report-html: " << e.what() << '\n';
        return 1;
    }
}
