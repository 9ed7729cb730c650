#include "testingshift1/hits.hpp"

#include <cstdlib>

#include "testingshift1/params.hpp"

namespace ts1 {

repeat_found find_repeat(std::span<const int> in3) {
    // The gap before the first one counts as 0 (iraz(1)), so the earliest
    // triple ends at the third hit.
    static_assert(mingap >= 0);
    int prev_gap = 0;  // the gap that ends at hit j-1
    for (std::size_t j = 1; j < in3.size(); ++j) {
        const int gap = in3[j] - in3[j - 1];
        const auto d = static_cast<float>(std::abs(gap - prev_gap));
        if (tol >= d && prev_gap > mingap) return {true, prev_gap, in3[j - 2]};
        prev_gap = gap;
    }
    return {};
}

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
            h.in3.push_back(window_residue(static_cast<int>(i) + 1));
            h.din3.push_back(v);
        }
    }
    h.flag = 0;
    h.mark = ' ';
    h.responds = static_cast<float>(h.nhit) >= static_cast<float>(mresp) - 0.5f;
    if (!h.responds) return;

    const repeat_found r = find_repeat(h.in3);
    if (!r.found) return;
    h.flag = 1;
    h.mark = 'R';
    h.idist = r.idist;
    h.ipos0 = r.ipos0;
}

}  // namespace ts1
