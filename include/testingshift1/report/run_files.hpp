// Readers of the run's output files: the scan table ("Tempor.dat"), the result
// report ("TestingResult.dat"), the residue profile ("STDOUT") and the names
// map written by fasta-to-stdin.
//
// Each reader takes one file on its own and accepts exactly the layout the run
// writes, plus what follows from it within that file (ascending hit positions,
// running totals that grow with the sequences that count for them, zeros on
// the residues that no window covers). What the files must agree on with each
// other is checked by assemble_run (run_model.hpp). Every reader throws
// ts1::error naming the file, the line and what is wrong.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/reports.hpp"

namespace ts1::report {

using ts1::io::line_reader;

// The run's files end every line with a line feed, and a carriage return is
// a byte of its line (which the layouts then refuse). The names map may have
// passed through other hands: a carriage return before the line feed is
// dropped, and its last line needs no line feed.
inline constexpr ts1::io::line_rule run_file_lines{ts1::io::line_end::lf, ts1::io::last_line::needs_lf};
inline constexpr ts1::io::line_rule names_map_lines{ts1::io::line_end::crlf_or_lf, ts1::io::last_line::may_lack_lf};

// One scan table line.
struct scan_line {
    std::string name;  // the 6-byte name field, exactly as written
    int length = 0;    // residues
    int hits = 0;
    std::int64_t sum_milli = 0;  // hit sum in thousandths, as written (3 decimals)
    std::int64_t nrep = 0;       // run totals including this sequence
    std::int64_t nz = 0;
};

// The scan table: line i is sequence i, whose number the line repeats.
std::vector<scan_line> read_scan_table(line_reader& in);

// One sequence's block of the result report.
struct report_block {
    std::size_t line = 0;       // line of its sequence line
    std::optional<int> number;  // empty: the 4-wide field shows asterisks
    std::string name;           // the 6-byte name field
    int length = 0;
    int hits = 0;
    std::optional<int> sum_tenths;   // empty: asterisks (100.0 or more)
    std::vector<int> positions;      // the listed hits: the first min(hits, listed_hits)
    std::vector<int> scores_tenths;  // their scores, 1 decimal
    bool repeat = false;
    int idist = 0, ipos0 = 0;  // distance and initial position, when repeat
};

struct report_summary {
    std::size_t line = 0;   // line of the responding line
    std::int64_t nz = 0;    // responding sequences
    std::int64_t nrep = 0;  // sequences with a repeat
};

struct report {
    std::vector<report_block> blocks;
    report_summary summary;
};

// Hits listed per sequence in the report.
inline constexpr int listed_hits = ts1::maxpr;

report read_report(line_reader& in);

// The residue profile: per sequence the name field, the repeat mark and one
// score per residue.
struct profile {
    std::vector<std::string> names;
    std::vector<bool> marked;  // "R" in the header
    std::vector<std::size_t> header_lines;
    std::vector<std::size_t> start;    // sequence i's residues are scores[start[i] .. start[i+1])
    std::vector<std::uint8_t> scores;  // hundredths, 0..most_profile_score
};

profile read_profile(line_reader& in);

// One line of the names map.
struct name_entry {
    std::size_t line = 0;
    std::string name;         // the 6-byte name field
    std::string identifier;   // the full identifier, any bytes but line feed
    std::int64_t length = 0;  // the sequence's length in the original file
};

// The names map: the header line, then one line per sequence. Read it with
// names_map_lines.
std::vector<name_entry> read_names_map(line_reader& in);

// The windows of a sequence (as many as it can have hits); they cover
// residues first_window_residue .. last_window_residue(length), and a hit is
// reported at its window's residue.
inline int windows_of(int length) { return std::max(0, ts1::window_count(static_cast<unsigned long>(length))); }
inline constexpr int first_window_residue = ts1::window_residue(1);
inline int last_window_residue(int length) {
    return ts1::window_residue(ts1::window_count(static_cast<unsigned long>(length)));
}

// Whether hits at ascending positions hold a repeat, as the run decides it.
using ts1::find_repeat;
using ts1::repeat_found;

// The shortest repeat distance: a repeat's first gap exceeds mingap.
inline constexpr int least_repeat_distance = ts1::mingap + 1;

// 10 to the power n.
constexpr std::int64_t power_of_ten(int n) { return n == 0 ? 1 : 10 * power_of_ten(n - 1); }

// The largest value an integer field of w columns shows, and the largest a
// fixed-point field of w columns shows in units of its last decimal (one
// column holds the point).
constexpr std::int64_t largest_integer(int w) { return power_of_ten(w) - 1; }
constexpr std::int64_t largest_fixed(int w) { return power_of_ten(w - 1) - 1; }

// A score as the files show it with `decimals` decimals, in units of the last
// decimal (for the scores used here, none of which lies halfway between two).
constexpr int shown_units(float score, int decimals) {
    return static_cast<int>(static_cast<double>(score) * static_cast<double>(power_of_ten(decimals)) + 0.5);
}

// A hit's listed score, in tenths, is at least the threshold's and at most the
// highest score's.
inline constexpr int least_hit_tenths = shown_units(ts1::thresh, ts1::listed_decimals);
inline constexpr int most_score_tenths = shown_units(ts1::score_high, ts1::listed_decimals);

// Profile scores in hundredths: at most most_profile_score. The one score
// undecided_score may lie on either side of the threshold; a lower one is
// below it, a higher one above it.
inline constexpr int most_profile_score = shown_units(ts1::score_high, ts1::profile_decimals);
inline constexpr int undecided_score = shown_units(ts1::thresh, ts1::profile_decimals);

}  // namespace ts1::report
