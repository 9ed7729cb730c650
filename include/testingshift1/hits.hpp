// Hits, the responding test and the repeat test of one sequence.
#pragma once

#include <span>
#include <vector>

#include "testingshift1/params.hpp"

namespace ts1 {

// A repeat found among hit positions.
struct repeat_found {
    bool found = false;
    int distance = 0;  // idist: the first gap of the triple
    int start = 0;     // ipos0: the position of the triple's first hit
};

// The hits of a sequence and the repeat their spacing shows. Whether the
// sequence responds and its repeat mark follow from these, so they cannot
// disagree.
struct hit_result {
    std::vector<int> hit_positions;  // in3: window k's hit is at residue k + 18, ascending
    std::vector<float> hit_scores;   // din3: the hits' best scores
    float hit_sum = 0.0f;            // sumhit: the running single-precision sum of hit_scores, in window order
    repeat_found repeat;             // flag (found), idist and ipos0

    // nhit: the number of hits.
    int hit_count() const { return static_cast<int>(hit_positions.size()); }
    // At least mresp hits.
    bool responds() const { return static_cast<float>(hit_count()) >= static_cast<float>(mresp) - 0.5f; }
    // The repeat mark of the profile header: "R" with a repeat, else a blank.
    char mark() const { return repeat.found ? 'R' : ' '; }
};

// Run totals: responding sequences and sequences with a repeat so far.
struct run_totals {
    int responding = 0;   // nz
    int with_repeat = 0;  // nrep

    // Counts one more sequence.
    void add(const hit_result& h) {
        responding += h.responds() ? 1 : 0;
        with_repeat += h.repeat.found ? 1 : 0;
    }
};

// The repeat test over hit positions (ascending): the first three
// consecutive hits whose first gap exceeds mingap and whose second gap
// differs from it by at most tol.
repeat_found find_repeat(std::span<const int> hit_positions);

// Where a hit lies: find_hits lists window k's hit at its window_residue(k)
// (the residue the profile shows it at); the window's centre slot reads
// residue k + ncen - 1.
constexpr int window_of_hit(int position) { return position - window_residue(0); }
constexpr int centre_of_window(int window) { return window + head_slots; }
constexpr int hit_centre(int position) { return centre_of_window(window_of_hit(position)); }

// Hits that a repeat takes.
inline constexpr int repeat_hits = 3;

// Finds the hits among the best window scores (entry k-1 for window k, one
// entry per window of the sequence) and tests their spacing for a repeat;
// h is filled anew (its vectors keep their memory).
void find_hits(std::span<const float> best_scores, hit_result& h);

}  // namespace ts1
