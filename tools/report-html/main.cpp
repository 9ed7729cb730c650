// report-html: turns the output files of a testingShift1 run into one
// self-contained HTML page: the run summary, a sortable and filterable table
// of the sequences, and each sequence's residue profile drawn on demand.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/options.hpp"
#include "testingshift1/io/safe_output.hpp"
#include "common/tool_entry.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/report/html_page.hpp"
#include "testingshift1/report/run_model.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view help_text =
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
                       - writes it to standard output; a symbolic link is
                       followed, a FIFO or a device is written in place, and
                       one of the run's files is refused
  -h, --help           show this text

Exit status: 0 when the page was written, 1 when the run folder cannot be
read or a file is missing, does not have its layout or disagrees with the
others (the message names the folder, or the file and line), 2 for a wrong
command line.
)";

struct options {
    fs::path folder = ".";
    std::optional<fs::path> names_map;
    std::string output;  // "-" for standard output
};

options parse(const std::vector<std::string_view>& args) {
    std::optional<std::string> folder, names_map, output;
    const std::vector<std::string> operands = tools::option_parser()
                                                  .value('d', "dir", folder)
                                                  .value('m', "names", names_map)
                                                  .value('o', "output", output)
                                                  .parse(args);
    if (!operands.empty()) throw tools::usage_error("unexpected argument " + operands[0]);
    options o;
    if (folder) o.folder = *folder;
    if (names_map) o.names_map = *names_map;
    o.output = output ? *output : (o.folder / "report.html").string();
    return o;
}

// Throws ts1::error naming the run's folder when its files cannot be got at:
// it is missing, is not a folder, or may not be searched. Checked before
// the page is opened, whose default place is in that folder.
void check_run_folder(const fs::path& folder) {
    struct stat st {};
    int err = 0;
    if (::stat(folder.c_str(), &st) != 0) {
        err = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
    } else if (::access(folder.c_str(), X_OK) != 0) {
        err = errno;
    }
    if (err != 0) throw ts1::file_failure(folder.string(), "cannot read the run folder", err);
}

// The run's files, which the page must not replace.
std::vector<ts1::io::input_id> run_inputs(const options& o) {
    std::vector<ts1::io::input_id> inputs;
    const auto add = [&inputs](const std::string& path) {
        if (const auto id = ts1::id_of(fs::path(path))) inputs.push_back({*id, path});
    };
    const ts1::report::run_labels run = ts1::report::labels_in(o.folder);
    for (const std::string* path : {&run.scan_table, &run.report, &run.profile}) add(*path);
    if (o.names_map) add(o.names_map->string());
    return inputs;
}

void run(const std::vector<std::string_view>& args) {
    const options o = parse(args);
    check_run_folder(o.folder);
    const std::vector<ts1::io::input_id> inputs = run_inputs(o);
    ts1::io::safe_output page(o.output, inputs);
    const ts1::report::run_data data = ts1::report::load_run(o.folder, o.names_map);
    ts1::report::page_options po;
    po.folder = o.folder.string();
    if (o.names_map) po.names_map = o.names_map->string();
    page.write(ts1::report::render_page(data, po));
    page.commit();
}

}  // namespace

int main(int argc, char** argv) { return tools::run_tool({"report-html", help_text}, argc, argv, run); }
