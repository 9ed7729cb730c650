// Hits and the repeat test exactly as their rules read: the hit pass over
// the windows' best scores, the responding test and the repeat test, adding
// to the run totals nz and nrep. The tests take what a run must report from
// it and the literal scan, not from the program's own hit finder.
#pragma once

#include <cmath>
#include <vector>

namespace literal {

constexpr float thresh = 0.101f;  // lowest score of a hit
constexpr int half = 19;          // real(39 - 1) * 0.5, truncated: window k's hit is at position k + half - 1
constexpr int mresp = 1;          // least hits of a responding sequence
constexpr float tol = 13.5f;      // largest difference of two consecutive gaps of a repeat
constexpr int mingap = 14;        // a repeat's first gap must exceed this

// What find_hits leaves for one sequence (the short names are the rules').
struct hits {
    int nhit = 0;
    float sumhit = 0.0f;
    std::vector<int> in3;     // in3(1..nhit) at in3[0..]: hit positions
    std::vector<float> din3;  // din3(1..nhit): hit scores
    std::vector<int> iraz;    // iraz(1..nhit): gaps, as far as the repeat test ran
    int flag = 0;             // 1 when a repeat was identified
    char mark = ' ';          // 'R' when a repeat was identified
    int idist = 0;            // the repeat's distance
    int ipos0 = 0;            // the repeat's first hit position
};

// snen(1..in1) at snen[0..in1-1].
inline void find_hits(const std::vector<float>& snen, int in1, hits& h, int& nz, int& nrep) {
    h.nhit = 0;
    h.sumhit = 0.0f;
    h.in3.assign(10000, 0);
    h.din3.assign(10000, 0.0f);
    h.iraz.assign(10000, 0);
    for (int k = 1; k <= in1; ++k) {
        const float v = snen[static_cast<std::size_t>(k - 1)];
        if (v >= thresh) {
            h.nhit = h.nhit + 1;
            h.sumhit = h.sumhit + v;
            h.in3[static_cast<std::size_t>(h.nhit - 1)] = k + half - 1;
            h.din3[static_cast<std::size_t>(h.nhit - 1)] = v;
        }
    }
    h.flag = 0;
    h.mark = ' ';
    if (!(static_cast<float>(h.nhit) >= static_cast<float>(mresp) - 0.5f)) return;
    nz = nz + 1;
    const auto at = [](std::vector<int>& a, int j) -> int& { return a[static_cast<std::size_t>(j - 1)]; };
    for (int j = 2; j <= h.nhit; ++j) {
        at(h.iraz, j) = at(h.in3, j) - at(h.in3, j - 1);
        const float d = std::fabs(static_cast<float>(at(h.iraz, j) - at(h.iraz, j - 1)));
        if (tol >= d && at(h.iraz, j - 1) > mingap) {
            h.flag = 1;
            h.mark = 'R';
            nrep = nrep + 1;
            h.idist = at(h.iraz, j - 1);
            h.ipos0 = at(h.in3, j - 2);
            return;
        }
    }
}

}  // namespace literal
