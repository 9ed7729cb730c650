#include "hits.hpp"

#include <cstdlib>

#include "params.hpp"

namespace ts1 {

void find_hits(std::span<const float> snen, hit_result& h) {
    h.nhit = 0;
    h.sumhit = 0.0f;
    h.in3.clear();
    h.din3.clear();
    for (std::size_t i = 0; i < snen.size(); ++i) {
        const float v = snen[i];
        if (v >= thresh) {
            ++h.nhit;
            h.sumhit = h.sumhit + v;
            h.in3.push_back(static_cast<int>(i) + 1 + half - 1);
            h.din3.push_back(v);
        }
    }
    h.flag = 0;
    h.mark = ' ';
    h.responds = static_cast<float>(h.nhit) >= static_cast<float>(mresp) - 0.5f;
    if (!h.responds) return;

    // Three consecutive hits whose first gap exceeds mingap and whose second
    // gap differs from it by at most tol; the first such triple counts.
    // iraz(1) is 0, so the earliest triple ends at the third hit.
    int prev_gap = 0;  // iraz(j-1)
    for (int j = 2; j <= h.nhit; ++j) {
        const auto jj = static_cast<std::size_t>(j - 1);
        const int gap = h.in3[jj] - h.in3[jj - 1];  // iraz(j)
        const auto d = static_cast<float>(std::abs(gap - prev_gap));
        if (tol >= d && prev_gap > mingap) {
            h.flag = 1;
            h.mark = 'R';
            h.idist = prev_gap;
            h.ipos0 = h.in3[jj - 2];
            return;
        }
        prev_gap = gap;
    }
}

}  // namespace ts1
