// Hits, the responding test and the repeat test of one sequence.
#pragma once

#include <span>
#include <vector>

namespace ts1 {

struct hit_result {
    int nhit = 0;             // number of hits
    float sumhit = 0.0f;      // running sum of the hit scores, in window order
    std::vector<int> in3;     // hit positions: window k is at k + 18
    std::vector<float> din3;  // hit scores
    bool responds = false;    // at least mresp hits
    int flag = 0;             // 1 when a repeat was identified
    char mark = ' ';          // "R" with a repeat, else a blank
    int idist = 0;            // repeat distance (with flag 1)
    int ipos0 = 0;            // repeat initial position (with flag 1)
};

// Run totals: responding sequences and sequences with a repeat so far.
struct run_totals {
    int nz = 0;
    int nrep = 0;

    // Counts one more sequence.
    void add(const hit_result& h) {
        nz += h.responds ? 1 : 0;
        nrep += h.flag;
    }
};

// A repeat found among hit positions.
struct repeat_found {
    bool found = false;
    int idist = 0;  // repeat distance: the first gap of the triple
    int ipos0 = 0;  // repeat initial position: the triple's first hit
};

// The repeat test over hit positions in3 (ascending): the first three
// consecutive hits whose first gap exceeds mingap and whose second gap
// differs from it by at most tol.
repeat_found find_repeat(std::span<const int> in3);

// Hits that a repeat takes.
inline constexpr int repeat_hits = 3;

// Finds the hits among the best window scores snen (entry k-1 for window k,
// one entry per window of the sequence) and tests their spacing for a
// repeat; h is filled anew (its vectors keep their memory).
void find_hits(std::span<const float> snen, hit_result& h);

}  // namespace ts1
