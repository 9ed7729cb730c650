// ts1 merge on shard folders one of whose files is any bytes. Once per
// process a real sharded run is made in a scratch folder (the bundled
// example's sequences as FASTA, "ts1 plan" into three shards, "ts1 scan
// --plan --shard" for each, all in-process) and merged as it is. Then each
// input replaces, splices or removes one file of one shard folder, and
// "ts1 merge" runs in-process into a fresh folder: it must exit 0 or 1,
// with exit 1 print one line and leave no folder (it made the folder), and
// with exit 0 write the very files of the merge of the unchanged shards (of
// the run manifest, which records times and inodes, the files it lists with
// their sizes and checksums): a change that merges into other bytes is a
// finding.
//
// Input: byte 0 the file (bits 0-3, modulo the files of a shard folder in
// name order), the shard (bits 4-5, modulo the shards) and what is done to
// the file (bits 6-7: 0 its bytes become the rest, 1 and 2 the rest goes in
// at a place, 3 it is removed); for a splice, bytes 1-2 the place (a
// fraction of the file's length) and byte 3 the bytes the rest replaces
// there; then the rest.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testingshift1/io/results_folder.hpp"
#include "fuzz_support.hpp"
#include "tool_support.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int shards = 3;

using folder_files = std::map<std::string, std::string>;  // name -> bytes

// Every file of `dir` with its bytes; empty when `dir` is missing.
folder_files files_in(const fs::path& dir) {
    folder_files files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        files[e.path().filename().string()] = test_support::read_file(e.path());
    }
    return files;
}

// A results folder's files as two merges of the same shards must leave
// them: each file's bytes, but for the run manifest the name, size and
// checksum of each file it lists.
folder_files comparable(const fs::path& dir) {
    folder_files files = files_in(dir);
    const auto manifest = files.find(ts1::io::run_manifest_name);
    if (manifest == files.end()) return files;
    std::string listed;
    for (const ts1::io::manifest_file& m : ts1::io::parse_run_manifest(manifest->second, manifest->first).files) {
        listed += m.name + " " + std::to_string(m.size) + " " + m.checksum + "\n";
    }
    manifest->second = listed;
    return files;
}

void expect_success(const fuzz::command_result& r, const std::string& what) {
    FUZZ_CHECK(r.status == 0, what + " exited " + std::to_string(r.status) + ": " + r.err);
}

struct fixture {
    fs::path dir;
    std::vector<fs::path> shard_dirs;
    std::vector<folder_files> shard_files;  // as the scans wrote them
    folder_files merged;                    // the merge of the unchanged shards

    static const fixture& get() {
        static const fixture f = make();
        return f;
    }

    std::vector<std::string> merge_args(const fs::path& out) const {
        std::vector<std::string> args;
        for (const fs::path& d : shard_dirs) args.push_back(d.string());
        args.push_back("-o");
        args.push_back(out.string());
        return args;
    }

private:
    static fixture make() {
        fixture f;
        f.dir = fuzz::scratch_dir() / "merge";
        fs::create_directories(f.dir);
        const std::vector<fuzz::example_record> ex = fuzz::make_example(f.dir);
        std::string fasta;
        for (std::size_t i = 0; i < ex.size(); ++i) {
            // Every seventh identifier too long for a name field: a generated name.
            fasta += ">" + ex[i].name + (i % 7 == 3 ? "_LONG" : "") + " example record " + std::to_string(i + 1) + "\n";
            for (std::size_t at = 0; at < ex[i].residues.size(); at += 60)
                fasta += ex[i].residues.substr(at, 60) + "\n";
        }
        const fs::path input = f.dir / "in.fa", plan = f.dir / "in.plan";
        fuzz::write_or_fail(input, fasta);
        expect_success(
            fuzz::run_subcommand("plan", {input.string(), "-n", std::to_string(shards), "-o", plan.string()}),
            "ts1 plan");
        for (int k = 1; k <= shards; ++k) {
            f.shard_dirs.push_back(f.dir / "shards" / std::to_string(k));
            expect_success(
                fuzz::run_subcommand("scan", {"--plan", plan.string(), "--shard", std::to_string(k), "-w",
                                              f.dir.string(), "-t", "1", "-q", "-o", f.shard_dirs.back().string()}),
                "ts1 scan --shard " + std::to_string(k));
            f.shard_files.push_back(files_in(f.shard_dirs.back()));
        }
        const fs::path out = f.dir / "merged";
        expect_success(fuzz::run_subcommand("merge", f.merge_args(out)), "ts1 merge");
        f.merged = comparable(out);
        FUZZ_CHECK(!f.merged.empty(), "the merge wrote nothing");
        return f;
    }
};

// The file's bytes after the input's change; nothing when it is removed.
std::optional<std::string> changed(const std::string& original, std::uint8_t how, fuzz::input_bytes& in) {
    if (how == 3) return std::nullopt;
    if (how == 0) return std::string(in.rest());
    const std::size_t at = original.size() * (in.byte() | std::size_t{in.byte()} << 8) >> 16;
    const std::size_t removed = std::min<std::size_t>(in.byte(), original.size() - at);
    return original.substr(0, at) + std::string(in.rest()) + original.substr(at + removed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fixture& f = fixture::get();
    fuzz::input_bytes in(data, size);
    const std::uint8_t mode = in.byte();
    const std::size_t shard = ((mode >> 4) & 3) % shards;
    const folder_files& files = f.shard_files[shard];
    const auto file = std::next(files.begin(), static_cast<long>((mode & 15) % files.size()));
    const fs::path path = f.shard_dirs[shard] / file->first;
    const std::optional<std::string> bytes = changed(file->second, mode >> 6, in);
    if (bytes) {
        fuzz::write_or_fail(path, *bytes);
    } else {
        fs::remove(path);
    }

    const fs::path out = f.dir / "out";
    fs::remove_all(out);
    const fuzz::command_result r = fuzz::run_subcommand("merge", f.merge_args(out));
    const auto what = [&] {
        return "shard " + std::to_string(shard + 1) + " with " + file->first +
               (bytes ? " of " + fuzz::quoted(*bytes) : std::string(" removed"));
    };
    FUZZ_CHECK(r.status == 0 || r.status == 1, "exit status " + std::to_string(r.status) + ", " + what());
    if (r.status == 1) {
        FUZZ_CHECK(r.err.starts_with("ts1 merge: ") && r.err.find('\n') == r.err.size() - 1,
                   "message " + fuzz::quoted(r.err) + ", " + what());
        FUZZ_CHECK(!fs::exists(fs::symlink_status(out)),
                   "a failed merge left its folder" +
                       (files_in(out).empty() ? "" : " and " + files_in(out).begin()->first) + ", " + what());
    } else {
        const folder_files merged = comparable(out);
        for (const auto& [name, want] : f.merged) {
            const auto got = merged.find(name);
            FUZZ_CHECK(got != merged.end(), "the merge did not write " + name + ", " + what());
            FUZZ_CHECK(got->second == want, "the merge wrote another " + name + ", " + what());
        }
        FUZZ_CHECK(merged.size() == f.merged.size(), "the merge wrote other files, " + what());
    }
    fuzz::write_or_fail(path, file->second);
    return 0;
}
