/*
 * Joins finished shard folders into one results folder, first proving from their manifests that
 * they belong together. merge_body parses the command line and hands over to run_merge, which
 * loads every manifest into a vector of shard_folder that the later steps share. check_shards then
 * tests that vector, and only after it passes are result files opened and filled, one file at a
 * time, by streaming the shards in vector order. The merge functions rely on those checks: they
 * take the order, the record ranges and the choice of files as settled. A failure anywhere throws,
 * so the commit at the end is reached only by a complete set.
 */
#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "testingshift1/io/names_map.hpp"
#include "common/options.hpp"
#include "testingshift1/io/results_folder.hpp"
#include "testingshift1/io/safe_output.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/io/convert.hpp"
#include "result_files.hpp"
#include "testingshift1/report/run_model.hpp"
#include "shard_commands.hpp"
#include "shard_files.hpp"
#include "shard_plan.hpp"
#include "tables.hpp"
#include "testingshift1/testingshift1.hpp"
#include "version.hpp"

namespace ts1_cli {

const std::string_view merge_help = R"(Usage: ts1 merge [options] SHARD_DIR... -o DIR

Joins the shard folders that 'ts1 scan --plan PLAN --shard I' wrote, given
in shard order 1, 2, ..., into the results folder of one 'ts1 scan' over the
plan's inputs: the same Tempor.dat, TestingResult.dat, STDOUT, names.tsv,
sequences.tsv, hits.tsv and hits.gff3, byte for byte. The running totals of
the scan table are recomputed and the run summary rebuilt. The set is
committed as one, with its manifest ts1-run.tsv, as 'ts1 scan' commits it:
files of an earlier run that DIR's manifest lists are replaced or removed,
any other file under a result name stops the merge (--force replaces it).

The shards must come from one plan, all of them, each once, in order,
scored with the same weights and options: each one's records must follow
the last one's and its entering encoder code must be the code the last one
left. Every file of a shard must be the one its shard.txt lists, by size
and SHA-256, so a file cut short, changed or taken from another shard is
refused, as is a folder whose commit did not finish. Otherwise nothing is
written and the message names the shard and the reason.

Options:
  -o, --output DIR      the results folder, created if missing
      --force           replace result files in DIR that no earlier run's
                        manifest lists
  -h, --help            print this text and exit

Example:
  ts1 merge shards/1 shards/2 shards/3 -o results

Exit status: 0 on success, 1 when a shard is missing, given twice, out of
order, of another plan or weights, damaged or unreadable, or a result cannot
be written, 2 on a wrong command line.
)";

namespace {

namespace fs = std::filesystem;

// Files are copied in pieces of this size (1 MiB), so the memory a merge needs does not grow with
// the size of the result files.
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

// One shard as the checks and merges see it: `dir` as given on the command line, which the
// messages quote, and the parsed manifest found in it.
struct shard_folder {
    fs::path dir;
    shard_manifest manifest;
};

// Takes the whole file into memory, which suits the small manifest it is used for; the result
// files go through checked_file in chunks instead. A read that returns 0 ends the loop.
std::string read_all(const fs::path& path) {
    ts1::input_file file(path, path.string(), ts1::input_words::tools);
    std::string text;
    std::vector<char> chunk(chunk_bytes);
    for (std::size_t got; (got = file.read(chunk)) > 0;) text.append(chunk.data(), got);
    return text;
}

// The journal is looked for before the manifest, since a folder in the middle of a commit may hold
// a manifest that does not match its files. With an error code passed, fs::exists gives false for
// a missing folder instead of throwing, so such a folder ends at the "no manifest" message.
shard_folder read_shard(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir / ts1::io::journal_name, ec))
        throw ts1::error(dir.string() + ": holds an unfinished commit; run the shard scan again");
    const fs::path path = dir / manifest_name;
    if (!fs::exists(path, ec))
        throw ts1::error(dir.string() + ": no " + manifest_name + ", so no finished shard of 'ts1 scan --plan'");
    return {dir, parse_manifest(read_all(path), path.string())};
}

std::string name_of(const shard_folder& s) { return s.dir.string(); }

// Every shard must be of the first one's plan and weights and hold the same files.
void check_same_run(const std::vector<shard_folder>& shards) {
    // front() needs at least one shard, which merge_body ensures by refusing an empty list. The
    // first shard is also compared with itself, which changes nothing.
    const shard_folder& one = shards.front();
    for (const shard_folder& s : shards) {
        const shard_manifest& m = s.manifest;
        // Once these three agree, the later checks may take the shard count from the first
        // manifest and the record count from the last one.
        if (m.plan_id != one.manifest.plan_id || m.shards != one.manifest.shards || m.records != one.manifest.records) {
            throw ts1::error(name_of(s) + ": a shard of another plan (" + m.plan_id + ") than " + name_of(one) + " (" +
                             one.manifest.plan_id + ")");
        }
        if (m.weights != one.manifest.weights)
            throw ts1::error(name_of(s) + ": scored with other weights (fingerprint " + m.weights + ") than " +
                             name_of(one) + " (" + one.manifest.weights + ")");
        // These two flags decide which files a shard holds. run_merge asks only the first manifest
        // for them, so a shard that differs must be stopped here.
        if (m.legacy != one.manifest.legacy || m.profile != one.manifest.profile)
            throw ts1::error(name_of(s) + ": holds other files than " + name_of(one) +
                             " (scan all shards with the same options)");
    }
}

// The shards must be all of the plan's, each once, in order.
void check_numbers(const std::vector<shard_folder>& shards) {
    const int count = shards.front().manifest.shards;
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    // Shard numbers start at 1, so the vector has one slot more than there are shards and slot 0
    // stays unused. Indexing by number relies on each number lying in 1 to `count`.
    std::vector<std::size_t> given(static_cast<std::size_t>(count) + 1, none);  // by shard number: where given
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const auto number = static_cast<std::size_t>(shards[i].manifest.number);
        // Duplicates are looked for in a pass of their own, before the order is tested. Folders
        // holding 1, 2, 2 are thus reported as a shard given twice, with both folders named, and
        // not as a missing shard 3.
        if (given[number] != none)
            throw ts1::error(name_of(shards[i]) + ": shard " + std::to_string(number) + " is given twice (also as " +
                             name_of(shards[given[number]]) + ")");
        given[number] = i;
    }
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const int number = shards[i].manifest.number;
        // Position i must hold shard i + 1. With no number given twice there are at most `count`
        // shards, so `expected` stays inside `given`.
        const std::size_t expected = i + 1;
        if (static_cast<std::size_t>(number) == expected) continue;
        // `given` tells a misplaced shard from an absent one. For a plan of 3, the folders 1, 3, 2
        // fail at the second place as out of order, because shard 2 was given later; the folders
        // 1, 3 fail there as shard 2 missing.
        if (given[expected] != none)
            throw ts1::error(name_of(shards[i]) + ": shard " + std::to_string(number) +
                             " given out of order, where shard " + std::to_string(expected) + " belongs");
        throw ts1::error("shard " + std::to_string(expected) + " of " + std::to_string(count) +
                         " is missing: " + name_of(shards[i]) + " holds shard " + std::to_string(number));
    }
    // Reached when the shards given are right but stop too soon: folders 1, 2 of a plan of 3 pass
    // the loop, and size 2 < 3 names shard 3.
    if (static_cast<int>(shards.size()) < count)
        throw ts1::error("shard " + std::to_string(shards.size() + 1) + " of " + std::to_string(count) + " is missing");
}

// Each shard's records and entering code must continue the shard before.
void check_chain(const std::vector<shard_folder>& shards) {
    // Records count from 1 and the run starts with encoder code 0, so the first shard must begin
    // with exactly these. After a shard of records 1 to 40 the next must begin at 41, with the
    // code the former left.
    std::int64_t next_first = 1;
    int code = 0;
    for (const shard_folder& s : shards) {
        const shard_manifest& m = s.manifest;
        if (m.first != next_first || m.code_in != code)
            throw ts1::error(name_of(s) + ": shard " + std::to_string(m.number) +
                             " does not continue the shard before it (records or encoder code)");
        next_first = m.last + 1;
        code = m.code_out;
    }
    // The loop proves that there are no gaps between shards, this test that the last one reaches
    // the plan's end: with 100 records, next_first must be 101.
    if (next_first != shards.back().manifest.records + 1)
        throw ts1::error(name_of(shards.back()) + ": the shards end at record " + std::to_string(next_first - 1) +
                         " of " + std::to_string(shards.back().manifest.records));
}

// Each manifest must list the files a shard writes, no others, and each
// file must have the size listed.
void check_files(const shard_folder& s) {
    // The expected names follow from the shard's own flags. The first loop goes over them and
    // compares sizes, which needs no reading of contents; the second finds entries in the manifest
    // beyond the expected ones.
    const std::vector<std::string> names = shard_file_names(s.manifest.legacy, s.manifest.profile);
    for (const std::string& name : names) check_size(s.dir, listed_file(s.manifest, s.dir, name));
    for (const shard_file& f : s.manifest.files) {
        if (std::find(names.begin(), names.end(), f.name) == names.end())
            throw ts1::error((s.dir / manifest_name).string() + ": lists " + f.name + ", which no shard writes");
    }
}

// The run's totals, which must fit the report's counts.
ts1::run_totals run_totals_of(const std::vector<shard_folder>& shards) {
    // Summed in 64 bits, so that a total too large for an int is seen by the test below instead of
    // wrapping round.
    std::int64_t nz = 0, nrep = 0;
    for (const shard_folder& s : shards) {
        nz += s.manifest.nz;
        nrep += s.manifest.nrep;
    }
    constexpr std::int64_t most = std::numeric_limits<int>::max();
    if (nz > most || nrep > most)
        throw ts1::error(name_of(shards.back()) + ": the shards' totals add up to more than a run counts");
    return {static_cast<int>(nz), static_cast<int>(nrep)};
}

// The order matters for the messages and for the checks themselves. check_numbers trusts the first
// shard's count, which check_same_run has shown to be common to all, and check_chain compares
// neighbours, which means something only once the shards are in order. The files are looked at
// last.
void check_shards(const std::vector<shard_folder>& shards) {
    check_same_run(shards);
    check_numbers(shards);
    check_chain(shards);
    for (const shard_folder& s : shards) check_files(s);
}

// The shard's file `name`, read once and checked against its manifest.
checked_file open_checked(const shard_folder& s, const char* name) {
    return checked_file(s.dir, listed_file(s.manifest, s.dir, name));
}

// Copies the rest of `in` to `out`.
void copy_rest(checked_file& in, ts1::io::safe_output& out) {
    // Starts wherever `in` stands, so a caller that has already consumed a head copies only what
    // follows it.
    std::vector<char> chunk(chunk_bytes);
    for (std::size_t got; (got = in.read(chunk)) > 0;) out.write(std::string_view(chunk.data(), got));
}

// The next `n` bytes of `in`, fewer at its end.
std::string read_exactly(checked_file& in, std::size_t n) {
    // One read may return fewer bytes than asked for, so reading goes on until `n` bytes are there
    // or a read gives 0. The resize drops the unfilled end, which makes a short file compare
    // unequal to the head expected of it.
    std::string s(n, '\0');
    std::size_t have = 0;
    for (std::size_t got; have < n && (got = in.read(std::span<char>(s.data() + have, n - have))) > 0;) have += got;
    s.resize(have);
    return s;
}

// A file that starts with the same head line(s) in every shard: the first
// shard's whole, the rest without the head.
void merge_with_head(const std::vector<shard_folder>& shards, const char* name, std::string_view head,
                     ts1::io::safe_output& out) {
    // The head is compared with the one this program writes, not with the first shard's, so every
    // shard is held to the same text. It goes out once, for i == 0, also when that shard has no
    // lines after it.
    for (std::size_t i = 0; i < shards.size(); ++i) {
        checked_file in = open_checked(shards[i], name);
        in.read_all([&](checked_file& f) {
            if (read_exactly(f, head.size()) != head) throw ts1::error(f.name() + ": does not start as it should");
            if (i == 0) out.write(head);
            copy_rest(f, out);
        });
    }
}

// The profile has no head and no totals, so the shards' files are simply put one after the other.
void merge_profile(const std::vector<shard_folder>& shards, ts1::io::safe_output& out) {
    for (const shard_folder& s : shards) {
        checked_file in = open_checked(s, ts1::report::profile_name);
        in.read_all([&](checked_file& f) { copy_rest(f, out); });
    }
}

// The report blocks of every shard, less each shard's own summary, then the run's.
void merge_report(const std::vector<shard_folder>& shards, const ts1::run_totals& run, ts1::io::safe_output& out) {
    std::vector<char> chunk(chunk_bytes);
    for (const shard_folder& s : shards) {
        // The summary is rendered again from the manifest's totals, which gives both the number of
        // bytes to hold back and the text they must equal.
        ts1::fields::buffer own;
        ts1::report_summary(own, {s.manifest.nz, s.manifest.nrep});
        const std::size_t tail_size = own.view().size();
        checked_file in = open_checked(s, ts1::report::report_name);
        in.read_all([&](checked_file& f) {
            // Everything but the last tail_size bytes goes out as it comes.
            std::string held;
            for (std::size_t got; (got = f.read(chunk)) > 0;) {
                held.append(chunk.data(), got);
                // `held` keeps at most tail_size bytes between reads, since any of them may belong
                // to the summary. With a summary of 100 bytes and 250 held, the first 150 go out
                // and 100 stay for the next read.
                if (held.size() > tail_size) {
                    out.write(std::string_view(held).substr(0, held.size() - tail_size));
                    held.erase(0, held.size() - tail_size);
                }
            }
            // At the end of the file `held` is its last tail_size bytes, or the whole of a shorter
            // file, which then cannot match. Earlier bytes have already gone to `out` by now, so
            // this must throw to keep the commit from being reached.
            if (held != own.view())
                throw ts1::error(f.name() + ": does not end with the summary of the shard's manifest");
        });
    }
    // The totals of the whole run are printed once, after the last shard's blocks, by the same
    // function that made the shards' summaries.
    ts1::fields::buffer summary;
    ts1::report_summary(summary, run);
    out.write(summary.view());
}

// Reads one right-aligned count from the fixed column starting at `at`. For a blank field
// find_first_not_of gives npos, which min turns into the field's size, leaving it empty and
// refused. Digits must run to the field's end: "   42" gives 42, while "  4 2" stops at the blank
// and fails. from_chars accepts a minus sign, hence the test for v < 0.
int total_at(std::string_view line, int at, const ts1::io::line_reader& lines) {
    std::string_view f = line.substr(static_cast<std::size_t>(at), ts1::scan_total_width);
    f.remove_prefix(std::min(f.size(), f.find_first_not_of(' ')));
    int v = 0;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (f.empty() || ec != std::errc() || end != f.data() + f.size() || v < 0)
        lines.fail("no running total to recompute");
    return v;
}

// A running total moved on by the totals before; it must fit its column.
int moved_on(int before, int total, const ts1::io::line_reader& lines) {
    // Added in 64 bits, because two ints may sum to more than 2147483647 and signed overflow could
    // not be tested afterwards.
    const std::int64_t sum = std::int64_t{before} + total;
    if (sum > std::numeric_limits<int>::max()) lines.fail("a running total past what a run counts");
    return static_cast<int>(sum);
}

// The scan table lines of every shard, their running totals (counted from
// each shard's start) moved on by the totals of the shards before.
void merge_scan_table(const std::vector<shard_folder>& shards, ts1::io::safe_output& out) {
    // Totals of the shards already merged, zero for the first shard, whose lines therefore keep
    // their numbers. If the shards before counted 5 with repeat and 3 responding, a line showing 2
    // and 1 becomes 7 and 4.
    ts1::run_totals before{};
    ts1::fields::buffer line_out;
    for (const shard_folder& s : shards) {
        checked_file in = open_checked(s, ts1::report::scan_table_name);
        in.read_all([&](checked_file& f) {
            ts1::io::line_reader lines(f, f.name(), {ts1::io::line_end::lf, ts1::io::last_line::needs_lf});
            std::int64_t count = 0;
            for (std::string_view line; lines.next(line); ++count) {
                // The exact width is tested first, since the totals are then cut out at fixed
                // columns.
                if (line.size() != static_cast<std::size_t>(ts1::scan_line_width)) lines.fail("not a scan table line");
                const int nrep = total_at(line, ts1::scan_totals_at, lines);
                const int nz = total_at(line, ts1::scan_totals_at + ts1::scan_total_width, lines);
                // The line is rebuilt from the text before the totals, then the repeat count, then
                // the responding count. Nothing after the second total is carried over, so the
                // totals must stay the last columns of the line.
                line_out.clear();
                ts1::fields::literal(line_out, line.substr(0, static_cast<std::size_t>(ts1::scan_totals_at)));
                ts1::fields::int_field(line_out, moved_on(before.with_repeat, nrep, lines), ts1::scan_total_width);
                ts1::fields::int_field(line_out, moved_on(before.responding, nz, lines), ts1::scan_total_width);
                ts1::fields::end_line(line_out);
                out.write(line_out.view());
            }
            // The table has one line for each record: a shard of records 41 to 100 must hold 100 -
            // 41 + 1 = 60.
            if (count != s.manifest.last - s.manifest.first + 1)
                throw ts1::error(f.name() + ": holds " + std::to_string(count) + " lines for " +
                                 std::to_string(s.manifest.last - s.manifest.first + 1) + " records");
        });
        // Raised only after the shard's whole table is done, as its own lines count from its own
        // start. run_totals_of has run before and bounded the sums over all shards.
        before.responding += s.manifest.nz;
        before.with_repeat += s.manifest.nrep;
    }
}

// Renders a table's head with the function that writes it, so that the text expected of the shards
// cannot drift from the text written.
std::string head_of(void (*head)(ts1::fields::buffer&)) {
    ts1::fields::buffer b;
    head(b);
    return b.str();
}

// The shard folders' files, which the merge must not replace, and the
// check that the results folder is none of the shard folders.
std::vector<ts1::io::input_id> shard_inputs(const fs::path& folder, const std::vector<shard_folder>& shards) {
    // Every name a result file can have is tried in each shard folder, whether or not the manifest
    // lists it; names without a file have no id and are passed over. fs::equivalent with an error
    // code is simply false when the results folder does not exist yet, as on a first merge.
    std::vector<ts1::io::input_id> ids;
    std::error_code ec;
    for (const shard_folder& s : shards) {
        if (fs::equivalent(folder, s.dir, ec))
            throw ts1::error(folder.string() + ": is the shard folder " + s.dir.string() + ", which it would replace");
        for (const std::string& name : result_files::all_names()) {
            const fs::path p = s.dir / name;
            if (const auto id = ts1::id_of(p)) ids.push_back({*id, p.string()});
        }
    }
    return ids;
}

// Every manifest is read and checked before the results folder is set up, so a wrong set of shards
// leaves that folder alone.
void run_merge(const std::vector<std::string>& dirs, const fs::path& folder, bool force) {
    std::vector<shard_folder> shards;
    for (const std::string& d : dirs) shards.push_back(read_shard(d));
    check_shards(shards);
    ts1::io::results_folder out(folder, result_files::all_names(), shard_inputs(folder, shards), force);
    const shard_manifest& one = shards.front().manifest;
    const ts1::run_totals run = run_totals_of(shards);
    auto open = [&out](const char* name) -> ts1::io::safe_output& { return out.open(name); };
    // The first manifest speaks for all shards here, as check_same_run has compared the flags. The
    // profile belongs to the legacy files and is not looked for without them.
    if (one.legacy) {
        merge_scan_table(shards, open(ts1::report::scan_table_name));
        merge_report(shards, run, open(ts1::report::report_name));
        if (one.profile) merge_profile(shards, open(ts1::report::profile_name));
        merge_with_head(shards, ts1::io::names_map_name, std::string(ts1::io::names_map_header) + "\n",
                        open(ts1::io::names_map_name));
    }
    merge_with_head(shards, sequences_table_name, head_of(tables::sequences_head), open(sequences_table_name));
    merge_with_head(shards, hits_table_name, head_of(tables::hits_head), open(hits_table_name));
    merge_with_head(shards, hits_gff3_name, head_of(tables::gff3_head), open(hits_gff3_name));
    // The run's manifest records the shard folders as its inputs, in merge order, and the plan's
    // id and shard count as its options.
    ts1::io::run_manifest record;
    record.tool = version_line();
    record.command = "merge";
    record.options = {{"plan", one.plan_id}, {"shards", std::to_string(one.shards)}};
    for (const shard_folder& s : shards) record.inputs.push_back(ts1::io::manifest_input_of(s.dir.string()));
    out.commit(std::move(record));
}

}  // namespace

// An absent --output and an empty one are both refused. The folders must reach run_merge in the
// order given, because their position is what check_numbers compares with the shard numbers.
void merge_body(const std::vector<std::string_view>& args) {
    std::optional<std::string> output;
    bool force = false;
    const std::vector<std::string> dirs =
        tools::option_parser().value('o', "output", output).flag('\0', "force", force).parse(args);
    if (dirs.empty()) throw tools::usage_error("no shard folder given");
    if (!output || output->empty()) throw tools::usage_error("option --output is needed");
    run_merge(dirs, *output, force);
}

}  // namespace ts1_cli
