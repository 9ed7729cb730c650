// The lines of the legacy outputs for a sequence and for the run, formatted
// into byte buffers (nothing here writes a file).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "fields.hpp"
#include "hits.hpp"
#include "params.hpp"
#include "scan.hpp"

namespace ts1 {

// The 52-character scan table line of sequence number i (standard output and "Tempor.dat").
void scan_line(fields::buffer& out, long i, const std::array<char, name_width>& dd2, int lseq, const hit_result& h,
               const run_totals& totals);

// The sequence's block of the result report: five lines, seven with a repeat.
void report_block(fields::buffer& out, long i, const std::array<char, name_width>& dd2, int lseq, const hit_result& h);

// The run summary that ends the result report.
void report_summary(fields::buffer& out, const run_totals& totals);

// The sequence's profile header and one line per residue; window k is shown
// at residue k + 18, zeros elsewhere.
void profile_block(fields::buffer& out, const std::array<char, name_width>& dd2, char mark, std::string_view seq,
                   const window_scores& ws);

}  // namespace ts1
