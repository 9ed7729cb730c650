/*
 * Turns the command line of ts1 train into settings, trains the window network and leaves weights,
 * tables, curves and a manifest in one results folder. parse_train checks the arguments and fills
 * a train_settings, which run_train takes unchanged. run_train reads the starting weights, the
 * sites and the proteins, opens the folder, trains, and derives all the result files from the one
 * train_result. The folder is committed after the last file is written, so an exception before
 * that point skips the commit. Notes, progress and the closing summary go to standard error.
 */
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "common/options.hpp"
#include "testingshift1/io/results_folder.hpp"
#include "testingshift1/error.hpp"
#include "fingerprint.hpp"
#include "progress.hpp"
#include "train_commands.hpp"
#include "train_inputs.hpp"
#include "train_outputs.hpp"
#include "version.hpp"
#include "testingshift1/weight_writer.hpp"

namespace ts1_cli {

namespace fs = std::filesystem;
using tools::usage_error;

// Plain text that no code checks against the program: the ranges and option names are in
// parse_train, the file names in model_files and the defaults mostly in ts1::train_options. A
// change to any of these needs the matching change here.
const std::string_view train_help = R"(Usage: ts1 train [options] --sites SITES PROTEINS -o MODEL_DIR

Trains the window network on the proteins of PROTEINS (FASTA, plain or
gzip) so that the windows centred on the sites of SITES become hits and the
windows farther than --exclude residues from every site do not, and writes
the weight files that ts1 scan and testingShift1 read into MODEL_DIR.

The score trained is the scan's own: the best of the four shift patterns,
with unknown residues coded as the scan codes them (the code of the residue
read before), the proteins read as a run reads them, in file order, each
sequence cut where ts1 scan cuts it (4993 residues). The loss is the
cross-entropy of sigmoid(z - T), z the output unit's sum under the best
pattern and T the sum at which a score reaches the hit threshold 0.101, the
two classes weighted to count the same; Adam on mini-batches, the rate
falling along a cosine. A share of the proteins (--holdout) is held out,
chosen by identifier and seed; training stops once their loss has not
fallen for --patience epochs and keeps the best epoch's weights. The
held-out figures are the scan's scores of those weights: 'ts1 scan' of the
held-out proteins, in the order heldout.tsv lists them, gives the same
scores bit for bit.

SITES is a table with a header row naming the columns identifier (the
FASTA identifier, the header's first word) and position (the 1-based residue
at the window's centre, as hits.tsv's centre), or GFF3 whose features' starts
are the sites (--feature-type picks a type). A site closer than 20 residues
to an end of its protein has no window and is skipped with a note.

Options:
  -s, --sites FILE        the labelled sites (required)
      --feature-type TYPE with GFF3: only features of this type
  -o, --output DIR        the model folder (required), created if missing
      --exclude N         negatives lie farther than N residues from every
                          site, and a hit this near a site counts as right
                          (default 5)
      --negatives R       sample R negatives per positive afresh each epoch
                          (default: every negative, weighted)
      --epochs N          at most N epochs (default 120)
      --patience N        stop after N epochs without a better held-out loss
                          (default 40; 0: never)
      --seed S            the seed of the start, the held-out choice, the
                          shuffles and samples (default 1); the same seed and
                          data give the same weight files on any thread count
      --holdout F         the share of the proteins held out (default 0.2)
      --batch N           windows per mini-batch (default 8192)
      --rate R            the first learning rate (default 0.05)
      --init DIR          start from the weight files in DIR
  -t, --threads N         threads (default: the CPUs the process may run on)
      --force             replace weight files already in MODEL_DIR
  -q, --quiet             no notes and no progress line
      --progress          a progress line on standard error (the default
                          when standard error is a terminal)
      --no-progress       no progress line
  -h, --help              print this text and exit

The model folder:
  Weights1, Weights2      the weights, each value the shortest text that reads
                          back to the float trained; the values that take no
                          part are 0
  training.tsv            per epoch: training and held-out loss, held-out
                          precision and recall at 0.101
  training.svg            the loss curves and the held-out precision-recall
                          curve, 0.101 marked
  curve.tsv               held-out precision and recall over thresholds
  heldout.tsv             the held-out proteins, in the order they were scanned
  heldout-windows.tsv     the held-out windows that are sites or hits, with
                          their scores
  model.txt               the data, options, seed and figures
  ts1-run.tsv             the manifest, written last
The set is committed as one, as ts1 scan commits its results.

Example:
  ts1 train --sites sites.tsv proteins.fa -o model
  ts1 scan proteins.fa -w model -o results

Exit status: 0 on success, 1 when an input cannot be read or holds a bad
site (an unknown identifier, a site outside its protein, a site listed twice,
no positive window) or a duplicate identifier, when the --init network holds
a value that is no finite number or the training diverges, or a result cannot
be written; 2 on a wrong command line.
)";

namespace {

struct train_settings {
    std::string proteins;
    std::string sites;
    // Nothing when the option was not given; read_sites gets it in that form, while the manifest
    // records an empty string.
    std::optional<std::string> feature_type;
    std::string output;
    std::optional<std::string> init;
    ts1::train_options train;
    bool force = false;
    bool quiet = false;
    // Three states: on, off, or nothing, which leaves the choice to run_train.
    std::optional<bool> progress;
    std::string command;  // as given, for model.txt
};

using tools::number_option;

train_settings parse_train(const std::vector<std::string_view>& args) {
    // Numbers are first taken as text and converted only after the operands and required options
    // have been checked, so a missing file name is reported before a bad number.
    std::optional<std::string> sites, output, exclude, negatives, epochs, patience, seed, holdout, batch, rate, threads;
    bool progress = false, no_progress = false;
    train_settings s;
    const std::vector<std::string> operands = tools::option_parser()
                                                  .value('s', "sites", sites)
                                                  .value('\0', "feature-type", s.feature_type)
                                                  .value('o', "output", output)
                                                  .value('\0', "exclude", exclude)
                                                  .value('\0', "negatives", negatives)
                                                  .value('\0', "epochs", epochs)
                                                  .value('\0', "patience", patience)
                                                  .value('\0', "seed", seed)
                                                  .value('\0', "holdout", holdout)
                                                  .value('\0', "batch", batch)
                                                  .value('\0', "rate", rate)
                                                  .value('\0', "init", s.init)
                                                  .value('t', "threads", threads)
                                                  .flag('\0', "force", s.force)
                                                  .flag('q', "quiet", s.quiet)
                                                  .flag('\0', "progress", progress)
                                                  .flag('\0', "no-progress", no_progress)
                                                  .parse(args);
    // Must come before operands[0] is read; the two tests together leave exactly one operand.
    if (operands.empty()) throw usage_error("no PROTEINS file given");
    if (operands.size() > 1) throw usage_error("one PROTEINS file, not " + std::to_string(operands.size()));
    s.proteins = operands[0];
    if (s.proteins == "-")
        throw usage_error("PROTEINS is read once per epoch, so it must be a file, not standard input");
    if (!sites) throw usage_error("option --sites is required");
    // An empty name is refused as well as a missing one, so s.output is never empty after parsing.
    if (!output || output->empty()) throw usage_error("option --output is required");
    s.sites = *sites;
    s.output = *output;
    // An option that was not given leaves its field alone, so the defaults are those of
    // ts1::train_options and are not repeated here.
    ts1::train_options& t = s.train;
    if (exclude) t.exclude = exclude_option(*exclude);
    // The range starts above zero because zero is no sampling ratio: model_text shows a value that
    // is not positive as "all". Training on every negative is asked for by leaving the option out.
    if (negatives) t.negatives = number_option<double>("negatives", *negatives, 1e-3, 1e9);
    if (epochs) t.epochs = number_option<int>("epochs", *epochs, 1, 100000);
    // Unlike the epochs, the patience may be 0, which turns early stopping off.
    if (patience) t.patience = number_option<int>("patience", *patience, 0, 100000);
    if (seed) t.seed = number_option<std::uint64_t>("seed", *seed, 0, UINT64_MAX);
    if (holdout) t.holdout = number_option<double>("holdout", *holdout, 0.0, 0.9);
    if (batch) t.batch = number_option<int>("batch", *batch, 1, 1 << 24);
    if (rate) t.rate = number_option<double>("rate", *rate, 0.0, 10.0);
    if (threads) t.threads = tools::threads_option(*threads);
    choose_progress(progress, no_progress, s.progress);
    s.command = "ts1 train";
    // Joined with single blanks and no quoting, as a record for the reader of model.txt; the run
    // manifest lists the options one by one instead.
    for (const std::string_view a : args) s.command += " " + std::string(a);
    return s;
}

// The names the results folder is opened with. run_train opens each of them once, in this order,
// so a file added to the model needs an entry here, an open() there and a line in the help.
const std::vector<std::string> model_files = {"Weights1",  "Weights2",    "training.tsv",        "training.svg",
                                              "curve.tsv", "heldout.tsv", "heldout-windows.tsv", "model.txt"};

// Weight files in the model folder are replaced only with --force, also
// those an earlier training wrote.
void refuse_weights_in(const train_settings& s) {
    // With --force there is nothing to look for; the same flag is passed on to the results folder.
    if (s.force) return;
    for (const char* name : {"Weights1", "Weights2"}) {
        const fs::path p = fs::path(s.output) / name;
        std::error_code ec;
        // symlink_status does not follow links, so a link named Weights1 counts as present even
        // when its target is gone. A failed status query is not taken as a file being there.
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec) {
            throw ts1::error(p.string() + ": weight files are there already; --force replaces them");
        }
    }
}

std::string figure(double v) {
    // Not-a-number marks a figure that does not exist, and is shown as a word rather than as
    // printf's "nan". Other values get four decimals: 0.91667 becomes 0.9167.
    if (std::isnan(v)) return "none";
    char buf[32];
    // snprintf stops at the buffer's size, so a huge loss is shortened to 31 characters rather
    // than written past the end.
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

std::string epoch_line(const ts1::epoch_figures& f, int epochs) {
    // For epoch 3 of 120 this gives, say, "epoch 3/120: loss 0.4312, held-out 0.5020, precision
    // none, recall 0.0000".
    return "epoch " + std::to_string(f.epoch) + "/" + std::to_string(epochs) + ": loss " + figure(f.train_loss) +
           ", held-out " + figure(f.heldout_loss) + ", precision " + figure(f.precision) + ", recall " +
           figure(f.recall);
}

// Builds model.txt: a title line, then lines of a key, a tab and a text meant for people. The
// thread count is passed in because s.train.threads is still 0 when the option was not given; the
// cut count and the fingerprint are not part of the train_result either.
std::string model_text(const train_settings& s, const ts1::train_result& r, std::int64_t cut, int threads,
                       const std::string& fingerprint) {
    const ts1::data_counts& c = r.counts;
    const ts1::train_options& o = s.train;
    const ts1::curve_point& at = r.at_threshold;
    std::string t = "# The window network of testingShift1, trained by ts1 train.\n";
    t += "tool\t" + version_line() + "\n";
    t += "command\t" + s.command + "\n";
    // The 4993 here, like the 0.101 further down, is typed into the text and does not follow a
    // constant, so it has to be kept in step with the code that cuts and scores.
    t += "proteins\t" + s.proteins + ": " + std::to_string(c.proteins) + " proteins, " +
         std::to_string(c.train_proteins) + " trained on, " + std::to_string(c.heldout_proteins) + " held out; " +
         std::to_string(cut) + " cut at 4993 residues\n";
    t += "sites\t" + s.sites + ": " + std::to_string(c.sites) + " sites, " + std::to_string(c.skipped_sites) +
         " skipped (no window)\n";
    t += "windows\ttraining: " + std::to_string(c.positives) + " positive, " + std::to_string(c.negatives) +
         " negative (" + std::to_string(c.windows_per_epoch) +
         " an epoch); held out: " + std::to_string(c.heldout_positives) + " positive, " +
         std::to_string(c.heldout_negatives) + " negative\n";
    // The values come from the parsed settings, defaults included, so that the line is complete
    // even for options the user did not give. The command line above it shows only what was typed.
    t += "options\tepochs " + std::to_string(o.epochs) + ", patience " + std::to_string(o.patience) + ", seed " +
         std::to_string(o.seed) + ", holdout " + table_number(o.holdout) + ", exclude " + std::to_string(o.exclude) +
         ", negatives " + (o.negatives > 0 ? table_number(o.negatives) + " per positive" : std::string("all")) +
         ", batch " + std::to_string(o.batch) + ", rate " + table_number(o.rate) + ", init " +
         (s.init ? *s.init : std::string("random")) + "\n";
    // Here T is taken from ts1::hit_sum itself, so the text follows that constant.
    t += "loss\tcross-entropy of sigmoid(z - T), T = " + table_number(ts1::hit_sum) +
         ", classes weighted to count the same; Adam, cosine decay\n";
    // The two numbers can differ: the first is how many epochs ran, the second the epoch whose
    // weights were kept.
    t += "trained\t" + std::to_string(r.epochs.size()) + " epochs" + (r.stopped_early ? " (stopped early)" : "") +
         ", weights of epoch " + std::to_string(r.best_epoch) + "\n";
    // Precision is counted over hits and recall over sites, so the two fractions have different
    // numerators as well: true_hits are hits near a site, found are sites. Either figure reads
    // "none" when it is not a number.
    t += "held-out at 0.101\tprecision " + figure(at.precision()) + " (" + std::to_string(at.true_hits) + " of " +
         std::to_string(at.hits) + " hits within " + std::to_string(o.exclude) + " of a site), recall " +
         figure(at.recall()) + " (" + std::to_string(at.found) + " of " + std::to_string(at.sites) + " sites)\n";
    // The cast drops the fraction, so 1234.9 is written as 1234.
    t += "speed\t" + std::to_string(static_cast<long long>(r.windows_per_second)) +
         " windows a second, forward and backward, on " + std::to_string(threads) + " threads\n";
    t += "weights\t" + fingerprint + "\n";
    return t;
}

void run_train(const train_settings& s) {
    // Comes first, so that weights already in the folder are reported before any input is read and
    // before the time for training is spent.
    refuse_weights_in(s);
    // Resolved once, so that reading the starting weights, the training and the speed line in
    // model.txt all use the same count.
    const int threads = s.train.threads > 0 ? s.train.threads : ts1::available_threads();
    // A copy, because the settings are const and the thread count and starting weights have to be
    // filled in. From here on opt is what the training sees, while s keeps what was asked for.
    ts1::train_options opt = s.train;
    opt.threads = threads;
    // Identities of the input files, each with the name to show for it. They are handed to the
    // results folder, so they must all be collected before it is opened. An input for which no
    // identity is returned is left out.
    std::vector<ts1::io::input_id> ids;
    if (s.init) {
        const fs::path w1 = fs::path(*s.init) / "Weights1", w2 = fs::path(*s.init) / "Weights2";
        ts1::input_file in1(w1, w1.string()), in2(w2, w2.string());
        opt.init = ts1::read_weights(in1, in2, threads);
        // Runs before the sites and proteins are read, so an unusable starting network ends the
        // command early. The paths are passed along for its messages.
        ts1::check_starting_weights(*opt.init, w1.string(), w2.string());
        for (const fs::path& p : {w1, w2}) {
            if (const auto id = ts1::id_of(p)) ids.push_back({*id, p.string()});
        }
    }
    const ts1::site_list sites = read_sites(s.sites, s.feature_type);
    fasta_proteins proteins(s.proteins);
    // Taken from the protein source itself, where the other inputs are looked up by path.
    if (const auto id = proteins.id()) ids.push_back({*id, s.proteins});
    if (const auto id = ts1::id_of(fs::path(s.sites))) ids.push_back({*id, s.sites});
    ts1::io::results_folder folder(s.output, model_files, ids, s.force);

    // An explicit choice wins over both --quiet and the terminal test, so with progress asked for,
    // --quiet still silences the notes but not the epoch line.
    const bool show = s.progress.value_or(!s.quiet && ::isatty(STDERR_FILENO) == 1);
    // True while the cursor stands at the end of a progress line that has no line feed yet. Both
    // callbacks and the code after the training share it, so that other output starts on a line of
    // its own.
    bool line_open = false;
    ts1::train_observer observe;
    // The callbacks hold references to locals of this function, so the observer must not be used
    // after it returns.
    observe.note = [&](const std::string& n) {
        if (s.quiet) return;
        if (line_open) std::cerr << '\n';
        line_open = false;
        std::cerr << "ts1 train: note: " << n << '\n';
    };
    observe.epoch = [&](const ts1::epoch_figures& f) {
        if (!show) return;
        // The carriage return writes each epoch over the one before it, and the trailing blanks
        // cover what is left of a line up to three characters longer. The flush is there because
        // no line feed ends the text.
        std::cerr << "\rts1 train: " << epoch_line(f, opt.epochs) << "   " << std::flush;
        line_open = true;
    };
    // The long step. The folder is already open by now, so a problem found while opening it comes
    // up before the training rather than after.
    const ts1::train_result r = ts1::train_network(proteins, sites, opt, observe);
    if (line_open) std::cerr << '\n';

    // Computed from the same weights that are written next; model.txt and the manifest both carry
    // this value, which ties them to the weight files.
    const std::string fingerprint = weights_fingerprint(r.trained);
    folder.open("Weights1").write(ts1::weights1_text(r.trained));
    folder.open("Weights2").write(ts1::weights2_text(r.trained));
    folder.open("training.tsv").write(training_tsv(r));
    folder.open("training.svg").write(training_svg(r));
    folder.open("curve.tsv").write(curve_tsv(r.curve));
    folder.open("heldout.tsv").write(heldout_tsv(r));
    folder.open("heldout-windows.tsv").write(heldout_windows_tsv(r));
    // Takes s for the options as asked for and the resolved thread count beside it. proteins.cut()
    // is asked only now, after the training has read the proteins.
    folder.open("model.txt").write(model_text(s, r, proteins.cut(), threads, fingerprint));
    ts1::io::run_manifest m;
    m.tool = version_line();
    m.command = "train";
    // Raw values for programs, where model.txt words them for people: negatives stays a number
    // instead of "all", and a missing --init is an empty string instead of "random".
    m.options = {{"epochs", std::to_string(opt.epochs)},     {"patience", std::to_string(opt.patience)},
                 {"seed", std::to_string(opt.seed)},         {"holdout", table_number(opt.holdout)},
                 {"exclude", std::to_string(opt.exclude)},   {"negatives", table_number(opt.negatives)},
                 {"batch", std::to_string(opt.batch)},       {"rate", table_number(opt.rate)},
                 {"init", s.init ? *s.init : std::string()}, {"feature_type", s.feature_type.value_or("")}};
    m.weights = fingerprint;
    // Only the proteins and the sites are listed as inputs; a starting network appears through its
    // folder name among the options.
    m.inputs.push_back(ts1::io::manifest_input_of(s.proteins));
    m.inputs.push_back(ts1::io::manifest_input_of(s.sites));
    // Must stay after the last open() and write(), since it takes the set as finished. The
    // manifest is moved in and must not be used afterwards.
    folder.commit(std::move(m));
    // Printed after the commit, so the summary appears only when commit() has returned without an
    // exception.
    if (!s.quiet) {
        const ts1::curve_point& at = r.at_threshold;
        std::cerr << "ts1 train: " << r.epochs.size() << " epochs, weights of epoch " << r.best_epoch
                  << "; held out at 0.101: precision " << figure(at.precision()) << ", recall " << figure(at.recall())
                  << "\n";
    }
}

}  // namespace

// Parsing finishes before run_train starts, so a usage_error from it leaves the inputs unread and
// the model folder untouched.
void train_body(const std::vector<std::string_view>& args) { run_train(parse_train(args)); }

}  // namespace ts1_cli
