// Constants of the run: window, shift patterns, network size, thresholds.
#pragma once

#include <array>

#include "network.hpp"

namespace ts1 {

constexpr int nwin = net::nwin;  // window length in slots; L residues give L - 39 windows
constexpr int ncen = 20;         // centre slot of the window
constexpr int nshift = 4;        // number of shift patterns
constexpr std::array<int, nshift> lshift = {0, 0, -1, -1};  // shift of the slots left of the centre
constexpr std::array<int, nshift> ushift = {0, 1, 0, 1};    // shift of the slots right of the centre
constexpr float thresh = 0.101f;  // a window is a hit when its best score is at least this
constexpr int mresp = 1;          // a sequence responds with at least this many hits
constexpr float tol = 13.5f;      // largest difference of consecutive hit spacings in a repeat
constexpr int mingap = 14;        // a hit spacing must exceed this to count for a repeat
constexpr int maxpr = 20;         // most hits listed per sequence in the report
constexpr int half = static_cast<int>(static_cast<float>(nwin - 1) * 0.5f);  // 19: window k shows at k + half - 1
constexpr int max_columns = 5000;  // columns of a sequence record that are read

// ipos(m, p): window offset read by slot p (1..39) under pattern m (1..4);
// window k's slot p reads sequence position ipos(m, p) + k - 1.
constexpr int ipos(int m, int p) {
    if (p < ncen) return p + lshift[static_cast<std::size_t>(m - 1)];
    if (p == ncen) return ncen;
    return p + ushift[static_cast<std::size_t>(m - 1)];
}

}  // namespace ts1
