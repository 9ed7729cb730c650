// The shifted-window scan: every window of a sequence scored under the four
// shift patterns, keeping the best score and the shifts that gave it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "testingshift1/network.hpp"
#include "testingshift1/params.hpp"

namespace ts1 {

// Best score of each window and the shifts of the pattern that gave it;
// entry k-1 belongs to window k, valid for k <= window_count(L) of the last
// sequence scanned into it (scan_windows only grows the vectors, so entries
// beyond are left from longer sequences; score_sequence sizes them to the
// sequence's windows).
struct window_scores {
    std::vector<float> best_score;         // snen
    std::vector<std::int8_t> upper_shift;  // unen: 0 or 1, the shift of the slots right of the centre
    std::vector<std::int8_t> lower_shift;  // lnen: 0 or -1, the shift of the slots left of the centre
};

// Scores windows 1..L-39 of seq (seq[p-1] is position p; position 0 reads as
// a blank), for a sequence of any length. code is the encoder's run-wide
// residue code: it enters as the previous call left it and leaves as the
// last call of this scan left it (code_after gives it without scanning).
// A sequence without windows leaves code and out as they were. Throws only
// std::bad_alloc.
void scan_windows(std::string_view seq, const window_net& nw, int& code, window_scores& out);

}  // namespace ts1
