/*
 * Measures a network's hits against labelled sites. The options are checked first, then the
 * weights and sites are read and the results folder is set up, all before the first protein is
 * scanned. Each protein passes once through the loop, which scores its windows and adds them, with
 * that protein's sites, to one running evaluation. The curve, its plot and the printed figures all
 * come from that evaluation after the loop.
 */
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "common/options.hpp"
#include "testingshift1/io/results_folder.hpp"
#include "testingshift1/error.hpp"
#include "fingerprint.hpp"
#include "train_commands.hpp"
#include "train_inputs.hpp"
#include "train_outputs.hpp"
#include "version.hpp"

namespace ts1_cli {

namespace fs = std::filesystem;
using tools::usage_error;

const std::string_view evaluate_help = R"(Usage: ts1 evaluate [options] --sites SITES PROTEINS -w DIR

Scans the proteins of PROTEINS (FASTA, plain or gzip) with the network of
the weight files in DIR, as ts1 scan does (one run in file order), and
measures its hits against the sites of SITES: a hit is right when its
window's centre lies within --exclude residues of a site, and a site is found
when such a hit exists. Prints the precision and recall at the hit threshold
0.101 and writes them over thresholds, as a table and a plot, into a folder.

SITES is as ts1 train takes it: a table with the columns identifier and
position, or GFF3 (--feature-type picks a type). Sites whose window does not
fit in their protein are skipped with a note.

Options:
  -s, --sites FILE        the labelled sites (required)
      --feature-type TYPE with GFF3: only features of this type
  -w, --weights DIR       the folder holding Weights1 and Weights2 (default: .)
  -o, --output DIR        the folder for evaluation.tsv and evaluation.svg
                          (default: ts1-evaluation)
      --exclude N         how near a site a hit counts as right (default 5)
  -q, --quiet             no notes
  -h, --help              print this text and exit

Output:
  standard output         precision and recall at 0.101
  evaluation.tsv          threshold, hits, true hits, sites, sites found,
                          precision, recall, one row per threshold
  evaluation.svg          the precision-recall curve, 0.101 marked
  ts1-run.tsv             the manifest, written last

Exit status: 0 on success, 1 when an input cannot be read or holds a bad
site or an identifier that two FASTA records share, 2 on a wrong command
line.
)";

namespace {

const std::vector<std::string> evaluation_files = {"evaluation.tsv", "evaluation.svg"};

// The ratio to four decimals, so 3 of 4 gives "0.7500". With a whole of 0, as when the network has
// no hits, there is no ratio to give and the text is "none".
std::string share(long part, long whole) {
    if (whole == 0) return "none";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

}  // namespace

void evaluate_body(const std::vector<std::string_view>& args) {
    std::optional<std::string> sites_path, feature_type, weights, output, exclude;
    bool quiet = false;
    const std::vector<std::string> operands = tools::option_parser()
                                                  .value('s', "sites", sites_path)
                                                  .value('\0', "feature-type", feature_type)
                                                  .value('w', "weights", weights)
                                                  .value('o', "output", output)
                                                  .value('\0', "exclude", exclude)
                                                  .flag('q', "quiet", quiet)
                                                  .parse(args);
    if (operands.size() != 1) throw usage_error("one PROTEINS file is needed");
    // The operand is used as a path again below, for the file's id and for the manifest, and
    // standard input has none.
    if (operands[0] == "-") throw usage_error("PROTEINS must be a file, not standard input");
    if (!sites_path) throw usage_error("option --sites is required");
    const int within = exclude ? exclude_option(*exclude) : ts1::default_exclude;
    // Without --weights the files are looked for in the current folder.
    const fs::path dir = weights.value_or(".");
    const int threads = ts1::available_threads();
    ts1::input_file w1(dir / "Weights1", (dir / "Weights1").string());
    ts1::input_file w2(dir / "Weights2", (dir / "Weights2").string());
    // Kept for the whole run: the network is built from it here and the manifest takes its
    // fingerprint at the end.
    const ts1::weights wt = ts1::read_weights(w1, w2, threads);
    const ts1::window_net nw(wt);
    const ts1::site_list sites = read_sites(*sites_path, feature_type);
    fasta_proteins proteins(operands[0]);
    // The ids of all four input files go to the results folder along with their paths. A file for
    // which id_of gives nothing is left out of the list.
    std::vector<ts1::io::input_id> ids;
    for (const fs::path& p : {fs::path(operands[0]), fs::path(*sites_path), dir / "Weights1", dir / "Weights2"}) {
        if (const auto id = ts1::id_of(p)) ids.push_back({*id, p.string()});
    }
    // Set up before the scan, so that an error thrown here costs no scanning time. The files
    // opened after the loop are the two in evaluation_files.
    ts1::io::results_folder folder(output.value_or("ts1-evaluation"), evaluation_files, ids, false);

    ts1::site_index index(sites);
    ts1::unique_identifiers identifiers;
    ts1::site_evaluation eval(within);
    // Shared by all proteins, so its storage can be reused from one scan to the next.
    ts1::window_scores ws;
    std::vector<std::string> skipped;
    proteins.restart();
    ts1::protein p;
    int code = 0;
    while (proteins.next(p)) {
        identifiers.add(p.identifier, p.line, proteins.name());
        // Emptied for each protein, or the notes of earlier ones would be printed again.
        skipped.clear();
        // Looked up even under --quiet, which suppresses only the printing of the notes.
        const ts1::protein_sites& s = index.of(p.identifier, p.residues.size(), p.full_length(), skipped);
        if (!quiet) {
            for (const std::string& n : skipped) std::cerr << "ts1 evaluate: note: " << n << '\n';
        }
        ts1::scan_windows(p.residues, nw, code, ws);
        // The count can be zero or less for a protein too short for a window. Cast unchecked, a
        // negative count would become a huge length; such a protein instead adds an empty span of
        // scores, and its sites are still passed to the evaluation.
        const int in1 = ts1::window_count(p.residues.size());
        eval.add(std::span<const float>(ws.best_score.data(), in1 > 0 ? static_cast<std::size_t>(in1) : 0), s);
    }
    // Has to wait until the loop has looked up every protein of the file.
    index.check_all_seen();
    const std::vector<ts1::curve_point> curve = eval.curve();
    const ts1::curve_point at = eval.at_threshold();
    folder.open("evaluation.tsv").write(curve_tsv(curve));
    folder.open("evaluation.svg").write(curve_svg(curve, "Precision and recall against " + *sites_path));
    ts1::io::run_manifest m;
    m.tool = version_line();
    m.command = "evaluate";
    // An absent --feature-type is recorded as an empty value, so the key is in the manifest either
    // way.
    m.options = {{"exclude", std::to_string(within)}, {"feature_type", feature_type.value_or("")}};
    m.weights = weights_fingerprint(wt);
    m.inputs.push_back(ts1::io::manifest_input_of(operands[0]));
    m.inputs.push_back(ts1::io::manifest_input_of(*sites_path));
    // Comes after both result files are written, since the manifest is to be the last file of the
    // folder.
    folder.commit(std::move(m));
    // Printed only after the commit, so a run that fails on the way prints no figures on standard
    // output.
    std::cout << "at 0.101: precision " << share(at.true_hits, at.hits) << " (" << at.true_hits << " of " << at.hits
              << " hits within " << within << " of a site), recall " << share(at.found, at.sites) << " (" << at.found
              << " of " << at.sites << " sites)\n";
}

}  // namespace ts1_cli
