#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/names_map.hpp"
#include "common/options.hpp"
#include "common/safe_output.hpp"
#include "common/tool_error.hpp"
#include "convert.hpp"
#include "result_files.hpp"
#include "run_model.hpp"
#include "shard_commands.hpp"
#include "shard_plan.hpp"
#include "tables.hpp"
#include "testingshift1.hpp"

namespace ts1_cli {

const std::string_view merge_help = R"(Usage: ts1 merge [options] SHARD_DIR... -o DIR

Joins the shard folders that 'ts1 scan --plan PLAN --shard I' wrote, given
in shard order 1, 2, ..., into the results folder of one 'ts1 scan' over the
plan's inputs: the same Tempor.dat, TestingResult.dat, STDOUT, names.tsv,
sequences.tsv, hits.tsv and hits.gff3, byte for byte. The running totals of
the scan table are recomputed and the run summary rebuilt. Every file is
written under a temporary name and renamed when all are written; result
files of an earlier run in DIR that the merge does not write are removed.

The shards must come from one plan, all of them, in order, with the same
files: each one's records must follow the last one's and its entering
encoder code must be the code the last one left. Otherwise nothing is
written and the message names the shard.

Options:
  -o, --output DIR      the results folder, created if missing
  -h, --help            print this text and exit

Example:
  ts1 merge shards/1 shards/2 shards/3 -o results

Exit status: 0 on success, 1 when a shard is missing, out of order, of
another plan or unreadable, or a result cannot be written, 2 on a wrong
command line.
)";

namespace {

namespace fs = std::filesystem;
using tools::tool_error;

constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

struct shard_folder {
    fs::path dir;
    shard_manifest manifest;
};

std::string read_all(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw tool_error(path.string() + ": cannot open for reading");
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) throw tool_error(path.string() + ": read error");
    return text.str();
}

shard_folder read_shard(const fs::path& dir) {
    const fs::path path = dir / manifest_name;
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw tool_error(dir.string() + ": no " + manifest_name + ", so no finished shard of 'ts1 scan --plan'");
    return {dir, parse_manifest(read_all(path), path.string())};
}

std::string name_of(const shard_folder& s) { return s.dir.string(); }

// The shards must be one plan's, all of them in order, chained.
void check_shards(const std::vector<shard_folder>& shards) {
    const shard_manifest& one = shards.front().manifest;
    std::int64_t next_first = 1;
    int code = 0;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const shard_manifest& m = shards[i].manifest;
        const auto expected = static_cast<int>(i) + 1;
        if (m.plan_id != one.plan_id || m.shards != one.shards) {
            throw tool_error(name_of(shards[i]) + ": a shard of another plan (" + m.plan_id + ") than " +
                             name_of(shards.front()) + " (" + one.plan_id + ")");
        }
        if (m.number != expected) {
            const bool given = std::any_of(shards.begin(), shards.end(),
                                           [expected](const shard_folder& f) { return f.manifest.number == expected; });
            if (given)
                throw tool_error(name_of(shards[i]) + ": shard " + std::to_string(m.number) +
                                 " given out of order, where shard " + std::to_string(expected) + " belongs");
            throw tool_error("shard " + std::to_string(expected) + " of " + std::to_string(m.shards) +
                             " is missing: " + name_of(shards[i]) + " holds shard " + std::to_string(m.number));
        }
        if (m.first != next_first || m.code_in != code)
            throw tool_error(name_of(shards[i]) + ": shard " + std::to_string(m.number) +
                             " does not continue the shard before it (records or encoder code)");
        if (m.legacy != one.legacy || m.profile != one.profile)
            throw tool_error(name_of(shards[i]) + ": holds other files than " + name_of(shards.front()) +
                             " (scan all shards with the same options)");
        next_first = m.last + 1;
        code = m.code_out;
    }
    if (static_cast<int>(shards.size()) < one.shards)
        throw tool_error("shard " + std::to_string(shards.size() + 1) + " of " + std::to_string(one.shards) +
                         " is missing");
    if (next_first != one.records + 1)
        throw tool_error(name_of(shards.back()) + ": the shards end at record " + std::to_string(next_first - 1) +
                         " of " + std::to_string(one.records));
}

// Copies bytes [from, to) of `path` to `out`.
void copy_range(const fs::path& path, std::uint64_t from, std::uint64_t to, tools::safe_output& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw tool_error(path.string() + ": cannot open for reading");
    file.seekg(static_cast<std::streamoff>(from));
    std::vector<char> chunk(chunk_bytes);
    for (std::uint64_t left = to - from; left > 0;) {
        const std::size_t want = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        file.read(chunk.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(file.gcount());
        if (got == 0) throw tool_error(path.string() + ": ends early (changed while merging?)");
        out.write(std::string_view(chunk.data(), got));
        left -= got;
    }
}

std::uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    if (ec) throw tool_error(tools::with_reason(path.string() + ": cannot read", ec.value()));
    return n;
}

std::string prefix_of(const fs::path& path, std::size_t n) {
    std::ifstream file(path, std::ios::binary);
    std::string s(n, '\0');
    file.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(file.gcount()));
    return s;
}

// A file that starts with the same head line(s) in every shard: the first
// shard's whole, the rest without the head.
void merge_with_head(const std::vector<shard_folder>& shards, const char* name, std::string_view head,
                     tools::safe_output& out) {
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const fs::path path = shards[i].dir / name;
        const std::uint64_t size = size_of(path);
        if (prefix_of(path, head.size()) != head) throw tool_error(path.string() + ": does not start as it should");
        copy_range(path, i == 0 ? 0 : head.size(), size, out);
    }
}

void merge_profile(const std::vector<shard_folder>& shards, tools::safe_output& out) {
    for (const shard_folder& s : shards) {
        const fs::path path = s.dir / report_html::profile_name;
        copy_range(path, 0, size_of(path), out);
    }
}

// The report blocks of every shard, less each shard's own summary, then the run's.
void merge_report(const std::vector<shard_folder>& shards, const ts1::run_totals& run, tools::safe_output& out) {
    for (const shard_folder& s : shards) {
        const fs::path path = s.dir / report_html::report_name;
        ts1::fields::buffer own;
        ts1::report_summary(own, {s.manifest.nz, s.manifest.nrep});
        const std::uint64_t size = size_of(path);
        const std::uint64_t blocks = size >= own.view().size() ? size - own.view().size() : 0;
        std::ifstream file(path, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(blocks));
        std::string tail(own.view().size(), '\0');
        file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        if (size < own.view().size() || tail != own.view())
            throw tool_error(path.string() + ": does not end with the summary of the shard's manifest");
        copy_range(path, 0, blocks, out);
    }
    ts1::fields::buffer summary;
    ts1::report_summary(summary, run);
    out.write(summary.view());
}

int total_at(std::string_view line, int at, const fs::path& path, std::size_t line_no) {
    std::string_view f = line.substr(static_cast<std::size_t>(at), ts1::scan_total_width);
    f.remove_prefix(std::min(f.size(), f.find_first_not_of(' ')));
    int v = 0;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (f.empty() || ec != std::errc() || end != f.data() + f.size())
        throw tool_error(path.string() + ": line " + std::to_string(line_no) + ": no running total to recompute");
    return v;
}

// The scan table lines of every shard, their running totals (counted from
// each shard's start) moved on by the totals of the shards before.
void merge_scan_table(const std::vector<shard_folder>& shards, tools::safe_output& out) {
    ts1::run_totals before{};
    ts1::fields::buffer line_out;
    for (const shard_folder& s : shards) {
        const fs::path path = s.dir / report_html::scan_table_name;
        tools::input_file file(path, path.string());
        tools::line_reader lines(file, path.string(), {tools::line_end::lf, tools::last_line::needs_lf});
        std::int64_t count = 0;
        for (std::string_view line; lines.next(line); ++count) {
            if (line.size() != static_cast<std::size_t>(ts1::scan_line_width)) lines.fail("not a scan table line");
            const int nrep = total_at(line, ts1::scan_totals_at, path, lines.line_number());
            const int nz = total_at(line, ts1::scan_totals_at + ts1::scan_total_width, path, lines.line_number());
            line_out.clear();
            ts1::fields::literal(line_out, line.substr(0, static_cast<std::size_t>(ts1::scan_totals_at)));
            ts1::fields::int_field(line_out, before.nrep + nrep, ts1::scan_total_width);
            ts1::fields::int_field(line_out, before.nz + nz, ts1::scan_total_width);
            ts1::fields::end_line(line_out);
            out.write(line_out.view());
        }
        if (count != s.manifest.last - s.manifest.first + 1)
            throw tool_error(path.string() + ": holds " + std::to_string(count) + " lines for " +
                             std::to_string(s.manifest.last - s.manifest.first + 1) + " records");
        before.nz += s.manifest.nz;
        before.nrep += s.manifest.nrep;
    }
}

std::string head_of(void (*head)(ts1::fields::buffer&)) {
    ts1::fields::buffer b;
    head(b);
    return b.str();
}

void check_output(const fs::path& folder, const std::vector<shard_folder>& shards) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw tool_error(tools::with_reason(folder.string() + ": cannot create the results folder", ec.value()));
    for (const shard_folder& s : shards) {
        if (fs::equivalent(folder, s.dir, ec))
            throw tool_error(folder.string() + ": is the shard folder " + s.dir.string() + ", which it would replace");
    }
}

// Removes the result files of an earlier run in `folder` that this merge
// did not write (a link only as the link itself), as a scan does.
void remove_stale(const fs::path& folder, const std::vector<std::unique_ptr<tools::safe_output>>& written) {
    for (const std::string& name : result_files::all_names()) {
        const fs::path p = folder / name;
        bool ours = false;
        for (const auto& o : written) ours = ours || o->label() == p.string();
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(p, ec);
        if (!ours && (fs::is_regular_file(st) || fs::is_symlink(st))) fs::remove(p, ec);
    }
}

void run_merge(const std::vector<std::string>& dirs, const fs::path& folder) {
    std::vector<shard_folder> shards;
    for (const std::string& d : dirs) shards.push_back(read_shard(d));
    check_shards(shards);
    check_output(folder, shards);
    const shard_manifest& one = shards.front().manifest;
    ts1::run_totals run{};
    for (const shard_folder& s : shards) {
        run.nz += s.manifest.nz;
        run.nrep += s.manifest.nrep;
    }
    auto path = [&folder](const char* name) { return (folder / name).string(); };
    std::vector<std::unique_ptr<tools::safe_output>> outs;
    auto open = [&](const char* name) -> tools::safe_output& {
        outs.push_back(std::make_unique<tools::safe_output>(path(name), std::span<const tools::input_id>{}));
        return *outs.back();
    };
    if (one.legacy) {
        merge_scan_table(shards, open(report_html::scan_table_name));
        merge_report(shards, run, open(report_html::report_name));
        if (one.profile) merge_profile(shards, open(report_html::profile_name));
        merge_with_head(shards, fasta_to_stdin::names_map_name, std::string(tools::names_map_header) + "\n",
                        open(fasta_to_stdin::names_map_name));
    }
    merge_with_head(shards, sequences_table_name, head_of(tables::sequences_head), open(sequences_table_name));
    merge_with_head(shards, hits_table_name, head_of(tables::hits_head), open(hits_table_name));
    merge_with_head(shards, hits_gff3_name, head_of(tables::gff3_head), open(hits_gff3_name));
    for (auto& o : outs) o->close();
    for (auto& o : outs) o->commit();
    remove_stale(folder, outs);
}

}  // namespace

void merge_body(const std::vector<std::string_view>& args) {
    std::optional<std::string> output;
    const std::vector<std::string> dirs = tools::option_parser().value('o', "output", output).parse(args);
    if (dirs.empty()) throw tools::usage_error("no shard folder given");
    if (!output || output->empty()) throw tools::usage_error("option --output is needed");
    run_merge(dirs, *output);
}

}  // namespace ts1_cli
