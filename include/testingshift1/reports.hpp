// The lines of the legacy outputs for a sequence and for the run, formatted
// into byte buffers (nothing here writes a file).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "testingshift1/fields.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/scan.hpp"

namespace ts1 {

// Widths of the lines, line feed excluded.
inline constexpr int scan_line_width = 52;
inline constexpr int sequence_line_width = 119;  // the first line of a report block
inline constexpr int repeat_line_width = 81;     // a report block's repeat line
inline constexpr int summary_line_width = 78;    // each count line of the run summary
inline constexpr int profile_line_width = 13;    // a profile header or residue line

// Fields that readers of the files need to know.
inline constexpr int block_number_width = 4;  // a report block's sequence number
inline constexpr int block_sum_width = 4;     // a report block's hit sum, with
inline constexpr int block_sum_decimals = 1;  // this many decimals
inline constexpr int scan_sum_decimals = 3;   // decimals of the scan table's hit sum
inline constexpr int scan_total_width = 7;    // each running total ending a scan table line (repeats, then responding)
inline constexpr int scan_totals_at = scan_line_width - 2 * scan_total_width;  // offset of the first of them
inline constexpr int listed_width = 6;                                         // each listed hit position and score
inline constexpr int listed_decimals = 1;                                      // decimals of a listed hit score
inline constexpr int profile_decimals = 2;                                     // decimals of a profile score
inline constexpr int profile_score_width = 4;                                  // columns of a profile score
inline constexpr int repeats_line_count = 1;  // the number the repeat count line shows before "repeats"

// The scan table line of sequence number i (standard output and "Tempor.dat").
void scan_line(fields::buffer& out, long i, const std::array<char, name_width>& dd2, int lseq, const hit_result& h,
               const run_totals& totals);

// The sequence's block of the result report: five lines, seven with a repeat.
void report_block(fields::buffer& out, long i, const std::array<char, name_width>& dd2, int lseq, const hit_result& h);

// The run summary that ends the result report.
void report_summary(fields::buffer& out, const run_totals& totals);

// The bytes profile_block writes for a sequence of `residues` residues.
std::size_t profile_block_size(std::size_t residues);

// The sequence's profile header and one line per residue; window k is shown
// at residue k + 18, zeros elsewhere.
void profile_block(fields::buffer& out, const std::array<char, name_width>& dd2, char mark, std::string_view seq,
                   const window_scores& ws);

}  // namespace ts1
