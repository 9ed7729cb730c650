/*
 * Reads the command line of a scan, refuses options that do not fit together, and runs the scan.
 * Control goes from scan_body through parse_scan to run_scan, which hands over to run_shard when a
 * plan is given. Both ways first gather the identities of the files they read and load the
 * weights, then open the results folder, run the records through the network into result_files,
 * finish the files and commit the folder. An exception at any step before the commit skips it.
 */
#include "scan_command.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "common/options.hpp"
#include "testingshift1/io/results_folder.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/io/convert.hpp"
#include "fingerprint.hpp"
#include "testingshift1/io/input_stream.hpp"
#include "progress.hpp"
#include "result_files.hpp"
#include "shard_files.hpp"
#include "shard_plan.hpp"
#include "shard_source.hpp"
#include "testingshift1/testingshift1.hpp"
#include "version.hpp"

namespace ts1_cli {

namespace fs = std::filesystem;
using tools::usage_error;

// The limit of 4993 residues and the defaults are plain text here, while report_notes takes the
// limit from max_residues. A change to the constant or to a default in scan_settings has to be
// repeated by hand.
const std::string_view scan_help = R"(Usage: ts1 scan [options] INPUT...
       ts1 scan [options] --plan PLAN --shard I

Scans the protein sequences of every INPUT with the window network and writes
the results into a folder. INPUT is a FASTA file, plain or compressed with
gzip or bgzip (told by its content, not its name), or a sequence file as
testingShift1 reads it; "-" reads standard input. Several inputs are one run,
in the order given.

Options:
  -w, --weights DIR     the folder holding Weights1 and Weights2 (default: .)
      --weights1 FILE   the input-to-hidden weight file (with --weights2)
      --weights2 FILE   the hidden-to-output weight file (with --weights1)
  -o, --output DIR      the results folder, created if missing
                        (default: ts1-results)
  -t, --threads N       scoring threads (default: the CPUs the process may
                        run on)
      --format FORMAT   auto (default), fasta, or stdin for the sequence
                        file layout
      --no-profile      leave out STDOUT, the per-residue profile (the
                        largest file: 2.6 GB for Swiss-Prot)
      --html            also write report.html, the visual report
      --whole           score sequences longer than a sequence line holds
                        (4993 residues) whole in the tables; the legacy
                        files, which would show them cut, are then left out
      --plan PLAN       with --shard: score only shard I of the plan that
      --shard I         'ts1 plan' wrote (its inputs, and --whole as the plan
                        chose), into a shard folder for 'ts1 merge'
      --force           replace result files in DIR that no earlier run's
                        manifest lists (results of an earlier version)
  -q, --quiet           no notes and no progress line
      --progress        a progress line on standard error (the default
                        when standard error is a terminal)
      --no-progress     no progress line
  -h, --help            print this text and exit
      --version         print the version and exit

The results folder:
  Tempor.dat, TestingResult.dat, STDOUT, names.tsv
                        the files of fasta-to-stdin and testingShift1 run in
                        one folder on the same input, byte for byte
  sequences.tsv         one row per sequence: number, identifier,
                        description, length scored, original length, hits,
                        hit sum, responding, repeat distance and start
  hits.tsv              one row per hit: sequence number, identifier, the
                        residue at the window's centre, score, upper and
                        lower shift
  hits.gff3             GFF3: a feature per hit window and per repeat
  report.html           with --html
  shard.txt             with --plan: the plan's id, the weights' fingerprint,
                        the shard's number, records, codes and totals, and
                        each file's size and SHA-256, which 'ts1 merge'
                        checks and uses
  ts1-run.tsv           the manifest, written last: the files with their
                        sizes and SHA-256, the inputs, options and weights
The set is written into a staging folder and committed as one: a failed or
interrupted run leaves the folder's earlier results as they were. A later
run replaces only the files the manifest lists, as it lists them; any other
file under a result name stops it before it writes anything, and other
files in DIR are never touched. One run at a time writes into a folder.

Example:
  ts1 scan proteins.fa.gz -w weights -o results --html

Exit status: 0 on success, 1 when an input or weight file cannot be read or
is malformed or a result cannot be written, 2 on a wrong command line.
)";

namespace {

// Zero is refused because a shard of 0 in the settings means that the option was not given. The
// upper end depends on the plan, so run_shard checks it once the plan is read.
int parse_shard(const std::string& text) {
    const std::optional<int> n = tools::whole_number<int>(text);
    if (!n || *n < 1) throw usage_error("option --shard needs a shard number from 1 on, not '" + text + "'");
    return *n;
}

// The word stdin names the sequence file layout, not where the input comes from; standard input is
// the operand "-" and may go with each of the formats. format_name maps the values back to the
// same words.
input_format parse_format(const std::string& text) {
    if (text == "auto") return input_format::automatic;
    if (text == "fasta") return input_format::fasta;
    if (text == "stdin") return input_format::sequence_file;
    throw usage_error("option --format takes auto, fasta or stdin, not '" + text + "'");
}

// Needs s.shard to be 0 when the option is absent. Past the first block a plan is given, and what
// the plan itself settles, the inputs and whole, may not be given a second time.
void check_shard_combinations(const scan_settings& s) {
    if (!s.plan) {
        if (s.shard != 0) throw usage_error("option --shard needs --plan");
        return;
    }
    if (s.shard == 0) throw usage_error("option --plan needs --shard");
    if (!s.inputs.empty()) throw usage_error("no INPUT goes with --plan: the plan names the inputs");
    if (s.whole) throw usage_error("option --whole cannot go with --plan: the plan chose it");
    if (s.html) throw usage_error("option --html cannot go with --plan: make the report from the merged results");
    if (s.format == input_format::sequence_file) throw usage_error("a plan splits FASTA only, not --format stdin");
}

// The caller passes weights_dir_given because s.weights_dir holds a default, so its value cannot
// tell whether the option was used.
void check_combinations(const scan_settings& s, bool weights_dir_given) {
    // With --version nothing is scanned, so a command line without inputs has to pass.
    if (s.version) return;
    check_shard_combinations(s);
    if (s.inputs.empty() && !s.plan) throw usage_error("no input given");
    int from_stdin = 0;
    // Counts the "-" operands, as the first one to be read would use up the stream: "a.fa - b.fa"
    // gives 1 and passes, "- a.fa -" gives 2 and is refused.
    for (const std::string& in : s.inputs) from_stdin += in == "-" ? 1 : 0;
    if (from_stdin > 1) throw usage_error("standard input (\"-\") can be read only once");
    // Unequal means that just one of the two was given. weights_of relies on this check when it
    // reads weights2 after testing weights1 alone.
    if (s.weights1.has_value() != s.weights2.has_value())
        throw usage_error("options --weights1 and --weights2 go together");
    if (s.weights1 && weights_dir_given) throw usage_error("option --weights cannot go with --weights1 and --weights2");
    if (s.output.empty()) throw usage_error("option --output needs a folder name");
}

// The weight files' paths, named in messages as given.
struct weight_paths {
    fs::path weights1, weights2;
};

weight_paths weights_of(const scan_settings& s) {
    if (s.weights1) return {*s.weights1, *s.weights2};
    const fs::path dir = s.weights_dir;
    // For the current folder the bare names are used, so that messages say Weights1 and not
    // ./Weights1; a folder w gives w/Weights1.
    if (dir == ".") return {"Weights1", "Weights2"};
    return {dir / "Weights1", dir / "Weights2"};
}

// The weights as ts1::load_network reads them, for a network and its fingerprint.
ts1::weights read_weight_files(const weight_paths& paths, int threads) {
    ts1::input_file w1(paths.weights1, paths.weights1.string());
    ts1::input_file w2(paths.weights2, paths.weights2.string());
    return ts1::read_weights(w1, w2, threads);
}

// The inputs and weight files, which no output may replace.
std::vector<ts1::io::input_id> input_ids(const std::vector<std::unique_ptr<ts1::io::input_stream>>& inputs,
                                         const weight_paths& weights) {
    std::vector<ts1::io::input_id> ids;
    for (const auto& in : inputs) {
        // The identity comes from the stream already made for the input, not from a second look at
        // its path. An input without one adds nothing to the list.
        if (const auto id = in->raw().id()) ids.push_back({*id, in->name()});
    }
    for (const fs::path* w : {&weights.weights1, &weights.weights2}) {
        // A weight file that yields no identity is passed over here without an error; reading the
        // weights is the step that reports an unreadable one.
        if (const auto id = ts1::id_of(*w)) ids.push_back({*id, w->string()});
    }
    return ids;
}

// One size of 0 makes the whole sum 0, since a partial sum would be passed before the run ends:
// sizes 300, 0 and 200 give 0, not 500.
std::uint64_t total_size(const std::vector<std::unique_ptr<ts1::io::input_stream>>& inputs) {
    std::uint64_t total = 0;
    for (const auto& in : inputs) {
        if (in->raw().size() == 0) return 0;  // standard input or a pipe: no estimate
        total += in->raw().size();
    }
    return total;
}

void note(const scan_settings& s, const std::string& text) {
    if (!s.quiet) std::cerr << "ts1 scan: note: " << text << '\n';
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

std::string format_name(input_format f) {
    switch (f) {
        case input_format::fasta:
            return "fasta";
        case input_format::sequence_file:
            return "stdin";
        // Leaves the switch for the return below, which also serves as the function's final
        // return.
        case input_format::automatic:
            break;
    }
    return "auto";
}

// What the manifest of a scan's folder records besides its files.
ts1::io::run_manifest scan_manifest(std::string command, const result_set& set, const std::string& fingerprint,
                                    const std::vector<std::string>& input_paths) {
    ts1::io::run_manifest m;
    m.tool = version_line();
    m.command = std::move(command);
    // The profile is recorded as written only together with the legacy files: with --whole and no
    // --no-profile, set.profile is true but the entry says no.
    m.options = {{"legacy_files", yes_no(set.legacy)},
                 {"profile", yes_no(set.legacy && set.profile)},
                 {"html", yes_no(set.html)}};
    m.weights = fingerprint;
    for (const std::string& path : input_paths) m.inputs.push_back(ts1::io::manifest_input_of(path));
    return m;
}

void report_notes(const scan_settings& s, const source_counts& counts) {
    // The longer notes go on indented lines of their own, so that none is
    // wider than a terminal of 80 columns.
    const std::string limit = std::to_string(ts1::io::max_residues);
    // This case comes first because long records may be counted under --whole too, and the note
    // that they were scored cut would then be untrue.
    if (s.whole) {
        note(s,
             "--whole scores every sequence whole, so the legacy files\n"
             "  (Tempor.dat, TestingResult.dat, STDOUT and names.tsv), which hold what\n"
             "  testingShift1 reads, are left out");
    } else if (counts.cut > 0) {
        // Picks the wording for one or several: a count of 1 gives "1 sequence is longer", a count
        // of 3 gives "3 sequences are longer".
        const bool one = counts.cut == 1;
        note(s, std::to_string(counts.cut) + (one ? " sequence is" : " sequences are") + " longer than the " + limit +
                    " residues\n  that a sequence line holds, and scored cut there as testingShift1 reads " +
                    (one ? "it" : "them") + "\n  (original_length in sequences.tsv shows it; --whole scores " +
                    (one ? "it" : "them") + " whole)");
    }
    // Under --whole the first note has already said that names.tsv is left out, so this one would
    // only repeat it.
    if (!s.whole && counts.sequence_files) note(s, "an input is a sequence file, so names.tsv is not written");
}

}  // namespace

// Options that need converting are first caught as optional text, so that an absent one leaves the
// default in the settings untouched; the plan and most flags go straight into them. The
// combinations are checked last, when every field has its final value.
scan_settings parse_scan(const std::vector<std::string_view>& args) {
    std::optional<std::string> weights, weights1, weights2, output, threads, format, shard;
    bool progress = false, no_progress = false;
    scan_settings s;
    const std::vector<std::string> operands = tools::option_parser()
                                                  .value('w', "weights", weights)
                                                  .value('\0', "weights1", weights1)
                                                  .value('\0', "weights2", weights2)
                                                  .value('o', "output", output)
                                                  .value('t', "threads", threads)
                                                  .value('\0', "format", format)
                                                  .value('\0', "plan", s.plan)
                                                  .value('\0', "shard", shard)
                                                  .flag('\0', "no-profile", s.no_profile)
                                                  .flag('\0', "html", s.html)
                                                  .flag('\0', "whole", s.whole)
                                                  .flag('\0', "force", s.force)
                                                  .flag('q', "quiet", s.quiet)
                                                  .flag('\0', "progress", progress)
                                                  .flag('\0', "no-progress", no_progress)
                                                  .flag('\0', "version", s.version)
                                                  .parse(args);
    s.inputs = operands;
    if (weights) s.weights_dir = *weights;
    // An empty folder name would otherwise join to plain Weights1 and Weights2 and quietly read
    // the current folder.
    if (weights && weights->empty()) throw usage_error("option --weights needs a folder name");
    s.weights1 = weights1;
    s.weights2 = weights2;
    if (output) s.output = *output;
    if (threads) s.threads = tools::threads_option(*threads);
    if (format) s.format = parse_format(*format);
    if (shard) s.shard = parse_shard(*shard);
    choose_progress(progress, no_progress, s.progress);
    check_combinations(s, weights.has_value());
    return s;
}

namespace {

// Scores one shard of a plan into its shard folder, the manifest last.
void run_shard(const scan_settings& s) {
    const std::string plan_label = *s.plan;
    const shard_plan plan = read_plan(plan_label);
    // The cast needs a shard of at least 1, which parse_shard ensures. This is a run error and not
    // a usage error, as only the plan's content shows it: with 4 shards, 5 stops here.
    if (static_cast<std::size_t>(s.shard) > plan.shards.size()) {
        throw ts1::error(plan_label + ": has " + std::to_string(plan.shards.size()) + " shards, not " +
                         std::to_string(s.shard));
    }
    // Shards are numbered from 1 and the vector from 0, so shard 3 is plan.shards[2]. The
    // reference points into plan, which has to outlive it.
    const plan_shard& shard = plan.shards[static_cast<std::size_t>(s.shard - 1)];
    const weight_paths weights = weights_of(s);
    // The plan, the weights and the plan's inputs, which no output may replace.
    std::vector<ts1::io::input_id> ids;
    // The plan file is listed as well, since an output folder could be the one that holds it.
    for (const fs::path& p : {fs::path(plan_label), fs::path(weights.weights1), fs::path(weights.weights2)}) {
        if (const auto id = ts1::id_of(p)) ids.push_back({*id, p.string()});
    }
    for (const plan_input& in : plan.inputs) {
        if (const auto id = ts1::id_of(fs::path(in.path))) ids.push_back({*id, in.path});
    }
    // A thread count of 0 stands for no option given and takes the number available to the
    // process.
    const int threads = s.threads > 0 ? s.threads : ts1::available_threads();
    const ts1::weights wt = read_weight_files(weights, threads);
    const ts1::window_net nw(wt);
    shard_source source(plan, shard, plan_label);

    // A plan made with whole drops the legacy files, as --whole does in a plain scan. The page is
    // off because --html is refused with a plan.
    const result_set set{!plan.whole, !s.no_profile, false};
    // The folder is opened only after the plan, the weights and the source are ready, so an error
    // in one of them comes before any output is begun.
    ts1::io::results_folder folder(s.output, result_files::all_names(), ids, s.force);
    folder.hash_with_sha256();  // for the shard's manifest, which the merge checks
    ts1::io::input_progress read;
    // Unlike a plain scan, a shard shows progress only when asked to, even on a terminal. The
    // source is not given the read counter, so the total is 0, which stands for no estimate.
    progress_line progress(s.progress.value_or(false), read, 0);
    result_files files(folder, set, progress);
    // The pointer is null when the plan chose whole, as the names map belongs to the legacy files.
    if (files.names_map() != nullptr) source.write_names_map(*files.names_map());

    ts1::pipeline_options options;
    options.threads = threads;
    options.legacy_lines = set.legacy;
    options.profile_lines = set.profile;
    // The plan supplies the code and the record number to start from, so that the shard continues
    // the numbering of the whole run: a shard whose first record is 501 begins at 501, not at 1.
    options.start_code = shard.code_in;
    options.first_number = static_cast<long>(shard.first);
    const ts1::run_totals totals = ts1::run_records(source, nw, files, options);
    progress.finish();
    // The names map is kept without asking the source, because a plan splits FASTA only. With
    // whole there is no map and the value changes nothing.
    files.finish(totals, true);

    const std::string fingerprint = weights_fingerprint(wt);
    // The start code comes from the plan, but the end code is asked of the source, which has it
    // only once the run above is over. Both go into the manifest for the merge.
    shard_manifest m{.plan_id = plan.id,
                     .weights = fingerprint,
                     .number = shard.number,
                     .shards = static_cast<int>(plan.shards.size()),
                     .first = shard.first,
                     .last = shard.last,
                     .records = plan.records,
                     .code_in = shard.code_in,
                     .code_out = source.code_out(),
                     .nz = totals.responding,
                     .nrep = totals.with_repeat,
                     .legacy = set.legacy,
                     .profile = set.legacy && set.profile,
                     .files = {}};
    // The files' sizes and checksums as they were written.
    for (const ts1::io::manifest_file& f : folder.close_files()) m.files.push_back({f.name, f.size, f.sha256});
    // Opened only after close_files has returned its list, so the shard's manifest does not list
    // itself; it could not hold its own checksum.
    folder.open(manifest_name).write(manifest_text(m));
    std::vector<std::string> input_paths;
    for (const plan_input& in : plan.inputs) input_paths.push_back(in.path);
    ts1::io::run_manifest record = scan_manifest("scan --shard", set, fingerprint, input_paths);
    // These two entries tell the folders of one plan's shards apart, as their inputs and weights
    // are recorded alike.
    record.options.emplace_back("plan", plan.id);
    record.options.emplace_back("shard", std::to_string(shard.number));
    folder.commit(std::move(record));
}

}  // namespace

// The steps depend on each other: the streams give the identities that the folder needs before it
// opens, the folder gives result_files its outputs, and result_files gives the source its names
// map. The commit comes after finish, when the outputs are closed.
void run_scan(const scan_settings& s) {
    if (s.plan) {
        run_shard(s);
        return;
    }
    ts1::io::input_progress read;
    std::vector<std::unique_ptr<ts1::io::input_stream>> inputs;
    // All streams share one counter, which the progress line below sets against the total size of
    // the inputs.
    for (const std::string& name : s.inputs) inputs.push_back(std::make_unique<ts1::io::input_stream>(name, read));
    const weight_paths weights = weights_of(s);
    const std::vector<ts1::io::input_id> ids = input_ids(inputs, weights);

    const int threads = s.threads > 0 ? s.threads : ts1::available_threads();
    const ts1::weights wt = read_weight_files(weights, threads);
    const ts1::window_net nw(wt);

    const result_set set{!s.whole, !s.no_profile, s.html};
    ts1::io::results_folder folder(s.output, result_files::all_names(), ids, s.force);
    // An explicit choice in s.progress wins, even over --quiet. Without one the line appears only
    // when notes are wanted and standard error is a terminal, so a log file gets none.
    const bool show_progress = s.progress.value_or(!s.quiet && ::isatty(STDERR_FILENO) == 1);
    progress_line progress(show_progress, read, total_size(inputs));
    result_files files(folder, set, progress);
    // The map pointer is null under --whole, and the source then writes no names map.
    scan_source source(inputs, s.format, s.whole, files.names_map());

    ts1::pipeline_options options;
    options.threads = threads;
    options.legacy_lines = set.legacy;
    options.profile_lines = set.profile;
    const ts1::run_totals totals = ts1::run_records(source, nw, files, options);
    progress.finish();
    // Whether an input is a sequence file may be known only when its content is seen, so the names
    // map is opened at the start and its fate decided here. One sequence file among several FASTA
    // inputs is enough to drop it.
    files.finish(totals, !source.counts().sequence_files);
    ts1::io::run_manifest record = scan_manifest("scan", set, weights_fingerprint(wt), s.inputs);
    record.options.emplace_back("whole", yes_no(s.whole));
    // Records the format as asked for: a run without --format says auto, whatever was detected.
    record.options.emplace_back("format", format_name(s.format));
    folder.commit(std::move(record));
    // The notes come after the commit, so they speak only of results that are in place.
    report_notes(s, source.counts());
}

void scan_body(const std::vector<std::string_view>& args) {
    const scan_settings s = parse_scan(args);
    if (s.version) {
        std::cout << version_text();
        return;
    }
    run_scan(s);
}

}  // namespace ts1_cli
