// Sharded runs: the plan that splits a run's FASTA records into shards, and
// the manifest each shard's scan leaves beside its results.
//
// A run is not a set of independent records: the encoder code carries from
// each record into the next, names are unique across the whole run and the
// scan table holds running totals. The plan, made in one quick pass over
// the inputs (headers and residues, no scoring), gives every shard what the
// records before it would have left: where its first record starts, the
// code entering it and the state of the name table. The totals need the
// scores, so the merge adds them up.
//
// A plan's id is the SHA-256 of its text, the plan file's bytes as they are
// (what sha256sum prints for it); the id is not written in the plan. Every
// shard's manifest carries it, so that the merge knows shards of one plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/io/name_table.hpp"

namespace ts1_cli {

// An input as the plan saw it; a shard refuses it when it changed since.
struct plan_input {
    std::string path;  // as given to the plan
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool compressed = false;  // gzip or bgzip: offsets are into the decompressed text
};

// The most shards a plan splits a run into.
inline constexpr int most_shards = 100000;

struct plan_shard {
    int number = 0;                   // 1-based
    std::int64_t first = 0;           // first record (1-based, in run order)
    std::int64_t last = 0;            // last record; first - 1 for an empty shard
    std::size_t input = 0;            // index of the input holding the first record's header
    std::uint64_t offset = 0;         // byte offset of that header in the input's text
    int code_in = 0;                  // encoder code entering the first record
    std::int64_t next_generated = 1;  // the name table's next generated name at the shard's start
    // The identifier (first word of the header) of record `first`; nothing
    // for a shard after the last record, which starts at the end of the
    // last input. The shard checks that the record at its offset has it.
    std::optional<std::string> first_id;
    // The names taken before the shard that its records' identifiers and
    // generated names meet; all other earlier names cannot matter to it.
    std::vector<ts1::io::record_name> taken;
    std::size_t line = 0;  // the plan's line of the shard, for messages (0 before it is written)

    std::int64_t records() const { return last - first + 1; }
};

struct shard_plan {
    std::string id;  // the SHA-256 of the plan's text, 64 hexadecimal digits
    bool whole = false;
    std::int64_t records = 0;
    std::vector<plan_input> inputs;
    std::vector<plan_shard> shards;
};

// Reads the FASTA `inputs` (plain, gzip or bgzip) once and splits their
// records into `shards` shards of about equal bytes on disk (fewer records
// than shards leaves shards empty). With `whole`, the codes follow records
// scored whole. Returns the plan with its id and shard lines set, as
// parse_plan(plan_text(plan)) gives it. The inputs are read by the FASTA
// reader's rules: a plan's offsets count a byte-order mark, and a shard's
// first header may follow it. Throws ts1::error naming the input for text
// that breaks those rules and when generated names run out.
shard_plan make_plan(const std::vector<std::string>& inputs, int shards, bool whole);

// The plan's text, which does not hold the id.
std::string plan_text(const shard_plan& plan);
// Reads a plan and checks every number of it: codes, name numbers, input
// indexes and offsets in range, the shards numbered 1..N and following
// each other, the records adding up. Throws ts1::error "LABEL: line N: ..."
// for a malformed or inconsistent plan.
shard_plan parse_plan(std::string_view text, const std::string& label);
// parse_plan of a plan file. Throws ts1::error "PATH: cannot open the plan
// for reading: REASON" when it cannot be read.
shard_plan read_plan(const std::filesystem::path& path);

// Throws ts1::error when the input differs in size or time from what the plan saw.
void check_unchanged(const plan_input& in, const std::string& plan_label);

// The manifest of a shard's results folder.
inline constexpr const char* manifest_name = "shard.txt";

// A file of a shard folder as its manifest lists it.
struct shard_file {
    std::string name;  // in the shard folder
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

struct shard_manifest {
    std::string plan_id;
    std::string weights;  // the weights' fingerprint (fingerprint.hpp)
    int number = 0, shards = 0;
    std::int64_t first = 0, last = 0, records = 0;  // range, and the run's records
    int code_in = 0, code_out = 0;
    int nz = 0, nrep = 0;  // the shard's own totals
    bool legacy = true, profile = true;
    std::vector<shard_file> files;  // the result files, as the shard wrote them
};

std::string manifest_text(const shard_manifest& m);
// Reads a manifest and checks its numbers (shard within the count, records
// within the run's, codes in range, file names plain and listed once).
// Throws ts1::error "LABEL: line N: ..." for a malformed manifest.
shard_manifest parse_manifest(std::string_view text, const std::string& label);

}  // namespace ts1_cli
