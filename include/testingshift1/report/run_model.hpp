// A run as the page shows it: the run's files read and checked against each
// other, with every residue's score and whether it is a hit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testingshift1/report/run_files.hpp"

namespace ts1::report {

// Whether a residue is a hit. The profile shows scores rounded, so a residue
// showing undecided_score may lie on either side of the threshold: the
// report's list of hits and its hit count decide, and where they cannot (past
// the listed hits) the residue is only a possible hit.
enum class hit_state : std::uint8_t { none, hit, possible };

struct sequence_info {
    std::string name;                       // the 6-byte name field
    std::optional<std::string> identifier;  // from the names map
    std::int64_t original_length = 0;       // from the names map
    int length = 0;
    int hits = 0;
    std::int64_t sum_milli = 0;
    bool repeat = false;
    int repeat_distance = 0, repeat_start = 0;  // idist and ipos0, when repeat
};

struct run_data {
    std::vector<sequence_info> sequences;
    std::int64_t responding = 0;   // nz of the run summary
    std::int64_t with_repeat = 0;  // nrep of the run summary
    bool has_names_map = false;
    // Sequence i's residues are entries start[i] .. start[i+1] of both.
    std::vector<std::size_t> start;
    std::vector<std::uint8_t> scores;  // hundredths, 0..most_profile_score
    std::vector<hit_state> hits;
};

// The names of the run's files in its folder.
inline constexpr const char* scan_table_name = "Tempor.dat";
inline constexpr const char* report_name = "TestingResult.dat";
inline constexpr const char* profile_name = "STDOUT";

// The labels the files go by in messages.
struct run_labels {
    std::string scan_table = scan_table_name;
    std::string report = report_name;
    std::string profile = profile_name;
    std::string names_map = "names map";
};

// The labels of the run's files in `folder`, which are also their paths: the
// name alone for the current folder.
run_labels labels_in(const std::filesystem::path& folder);

// Sets the hit state of each residue of one sequence of `length` residues
// (state[p-1] for residue p, none on entry) from its profile scores (score,
// hundredths) and its report block, as the files tell them: the listed hits
// are hits; up to the last listed hit (or everywhere, when every hit is
// listed) the others are none; past it, a residue showing more than
// undecided_score is a hit, and those showing undecided_score are hits, none
// or possible hits as the hit count decides. Throws ts1::error, naming the
// profile line `header_line` on or the report block's line, where the two
// disagree.
void derive_hits(const run_labels& labels, const report_block& b, std::size_t header_line, const std::uint8_t* score,
                 hit_state* state, int length);

// Joins the files of one run. Throws ts1::error, naming the file and line
// where they part, when they do not describe the same sequences: a different
// number of sequences, another name field, length, hit count, hit sum or
// repeat, listed hits that the profile does not show as hits, or run totals
// that do not match.
run_data assemble_run(const run_labels& labels, std::vector<scan_line> scan, report rep, profile prof,
                      std::optional<std::vector<name_entry>> names);

// Where the files of one run are read from.
struct run_paths {
    std::filesystem::path scan_table, report, profile;
    std::optional<std::filesystem::path> names_map;
};

// Reads the run's files from `paths`, naming them in messages by `labels`,
// and joins them as assemble_run does.
run_data load_run_files(const run_paths& paths, const run_labels& labels);

// Reads "Tempor.dat", "TestingResult.dat" and "STDOUT" from `folder`, and the
// names map when one is given, and joins them as assemble_run does. The files
// are named in messages by their paths ("Tempor.dat" alone for the current
// folder).
run_data load_run(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& names_map);

}  // namespace ts1::report
