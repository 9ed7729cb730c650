/*
 * Formats a run's results as fixed-column text, appended to a caller's buffer: a scan table line,
 * a report block and a profile block per sequence, and one closing report summary. The functions
 * keep no state, so the caller supplies the sequence numbers, the running totals and the order of
 * calls. Column widths and line order are a contract with the code that reads these files back, so
 * a change here needs a matching one there.
 */
#include "testingshift1/reports.hpp"

#include <algorithm>
#include <vector>

#include "testingshift1/fields.hpp"
#include "testingshift1/params.hpp"

namespace ts1 {

using namespace fields;

namespace {

// Columns of the profile: the header's mark field, and a residue line's score
// and window bounds.
constexpr int profile_mark_width = 6;
constexpr int profile_bound_width = 4;

// A view of the full array, padding included and without need of a terminator; it is valid only as
// long as dd2 is.
std::string_view name_of(const std::array<char, name_width>& dd2) { return {dd2.data(), dd2.size()}; }

}  // namespace

// totals must already include this sequence, because the reader takes a rise of the repeat total
// on a line as that line's own repeat.
void scan_line(fields::buffer& out, long i, const std::array<char, name_width>& dd2, int lseq, const hit_result& h,
               const run_totals& totals) {
    const int nhit = h.hit_count();
    blanks(out, 1);
    int_field(out, i, 7);
    blanks(out, 1);
    text_field(out, name_of(dd2), name_width);
    int_field(out, lseq, 7);
    int_field(out, nhit, 7);
    fixed_field(out, h.hit_sum, 9, scan_sum_decimals);
    int_field(out, totals.with_repeat, scan_total_width);  // nrep
    int_field(out, totals.responding, scan_total_width);   // nz
    end_line(out);
}

void report_block(fields::buffer& out, long i, const std::array<char, name_width>& dd2, int lseq, const hit_result& h) {
    // The legacy names: nhit hits, in3 their positions, din3 their scores.
    const int nhit = h.hit_count();
    const std::vector<int>& in3 = h.hit_positions;
    const std::vector<float>& din3 = h.hit_scores;
    // The smaller of nhit and maxpr: the list is cut at maxpr entries while the count printed
    // above it stays complete.
    const int nprint = nhit > maxpr - 1 ? maxpr : nhit;

    blanks(out, 1);
    literal(out, " # Sequence= ");
    int_field(out, i, block_number_width);
    literal(out, " ( ");
    text_field(out, name_of(dd2), 8);
    literal(out, " ) ");
    blanks(out, 5);
    literal(out, " Length= ");
    int_field(out, lseq, 4);
    blanks(out, 5);
    literal(out, " Number of NN responds= ");
    int_field(out, nhit, 4);
    blanks(out, 5);
    literal(out, " Total sum of NN responds= ");
    fixed_field(out, h.hit_sum, block_sum_width, block_sum_decimals);
    end_line(out);

    blanks(out, 1);
    literal(out, " Positions / NN Responds : ");
    end_line(out);

    // Positions and scores share one column width, so each score stands below its position.
    // Without hits both lines are still written, empty, which keeps the block's line count the
    // same.
    for (int j = 0; j < nprint; ++j) int_field(out, in3[static_cast<std::size_t>(j)], listed_width);
    end_line(out);
    for (int j = 0; j < nprint; ++j) fixed_field(out, din3[static_cast<std::size_t>(j)], listed_width, listed_decimals);
    end_line(out);

    if (h.repeat.found) {
        end_line(out);
        blanks(out, 1);
        literal(out, " THE REPEAT WITH DISTANCE ");
        int_field(out, h.repeat.distance, 6);
        literal(out, " AND INITIAL POSITION ");
        int_field(out, h.repeat.start, 6);
        literal(out, " HAS BEEN IDENTIFIED");
        end_line(out);
    }
    dash_line(out);
}

void report_summary(fields::buffer& out, const run_totals& totals) {
    // The reader locates a missing block by this dash line just before the counts, and expects the
    // two counts on adjacent lines.
    dash_line(out);
    blanks(out, 1);
    literal(out, "Number of sequences with more than ");
    int_field(out, mresp, 6);
    literal(out, " non-zero NN replys equals to ");
    int_field(out, totals.responding, 6);  // nz
    end_line(out);
    blanks(out, 1);
    literal(out, "Number of sequences with more than ");
    int_field(out, repeats_line_count, 6);
    literal(out, " repeats equals to            ");
    int_field(out, totals.with_repeat, 6);  // nrep
    end_line(out);
    dash_line(out);
}

// Exact size in characters of what profile_block writes, provided no field outgrows its width. The
// terms follow its fields one by one, with the final 1 for the line end, so both must change
// together.
std::size_t profile_block_size(std::size_t residues) {
    constexpr std::size_t header = 1 + name_width + profile_mark_width + 1;
    constexpr std::size_t line = 1 + profile_score_width + 2 * profile_bound_width + 1;
    return header + residues * line;
}

void profile_block(fields::buffer& out, const std::array<char, name_width>& dd2, char mark, std::string_view seq,
                   const window_scores& ws) {
    text_field(out, ">", 1);
    text_field(out, name_of(dd2), name_width);
    text_field(out, std::string_view(&mark, 1), profile_mark_width);
    end_line(out);
    const int in1 = window_count(seq.size());
    for (int p = 1; p <= static_cast<int>(seq.size()); ++p) {
        // Number of the window whose score belongs to residue p: residue half gets window 1, and
        // residue in1 + half - 1 gets the last.
        const int k = p - half + 1;
        float score = 0.0f;
        int lower = 0;
        int upper = 0;
        // Residues too near either end have no window and keep the zeros, so every residue still
        // gets a line and line numbers follow residue numbers.
        if (k >= 1 && k <= in1) {
            const auto i = static_cast<std::size_t>(k - 1);
            score = ws.best_score[i];
            lower = ws.lower_shift[i];
            upper = ws.upper_shift[i];
        }
        text_field(out, seq.substr(static_cast<std::size_t>(p - 1), 1), 1);
        fixed_field(out, score, profile_score_width, profile_decimals);
        int_field(out, lower, profile_bound_width);
        int_field(out, upper, profile_bound_width);
        end_line(out);
    }
}

}  // namespace ts1
