// The shifted-window scan: every window of a sequence scored under the four
// shift patterns, keeping the best score and the shifts that gave it.
#pragma once

#include <string_view>
#include <vector>

#include "network.hpp"

namespace ts1 {

// Best score of each window and the shifts of the pattern that gave it;
// entry k-1 belongs to window k.
struct window_scores {
    std::vector<float> snen;
    std::vector<int> unen;
    std::vector<int> lnen;
};

// Number of windows of a sequence of L residues (0 or less: none).
constexpr int window_count(std::size_t L) { return static_cast<int>(L) - net::nwin; }

// Scores windows 1..L-39 of seq (seq[p-1] is position p; position 0 reads as
// a blank). code is the encoder's run-wide residue code: it enters as the
// previous call left it and leaves as the last call of this scan left it.
// A sequence without windows leaves code and out as they were.
void scan_windows(std::string_view seq, const net::window_net& nw, int& code, window_scores& out);

// The code that scan_windows leaves after seq when it enters with code:
// that of the last recognised character in the scan's call order. Lets each
// sequence's entering code be known before the sequences ahead of it are scored.
int code_after(std::string_view seq, int code);

}  // namespace ts1
