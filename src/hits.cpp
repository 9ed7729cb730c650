#include "testingshift1/hits.hpp"

#include <cstdlib>

#include "testingshift1/params.hpp"

namespace ts1 {

repeat_found find_repeat(std::span<const int> hit_positions) {
    // The gap before the first one counts as 0 (iraz(1)), so the earliest
    // triple ends at the third hit.
    static_assert(mingap >= 0);
    const std::span<const int> in3 = hit_positions;
    int prev_gap = 0;  // the gap that ends at hit j-1
    for (std::size_t j = 1; j < in3.size(); ++j) {
        const int gap = in3[j] - in3[j - 1];
        const auto d = static_cast<float>(std::abs(gap - prev_gap));
        if (tol >= d && prev_gap > mingap) return {true, prev_gap, in3[j - 2]};
        prev_gap = gap;
    }
    return {};
}

void find_hits(std::span<const float> best_scores, hit_result& h) {
    h.hit_positions.clear();
    h.hit_scores.clear();
    float sumhit = 0.0f;
    for (std::size_t i = 0; i < best_scores.size(); ++i) {
        const float v = best_scores[i];
        if (is_hit(v)) {
            sumhit = sumhit + v;
            h.hit_positions.push_back(window_residue(static_cast<int>(i) + 1));
            h.hit_scores.push_back(v);
        }
    }
    h.hit_sum = sumhit;
    h.repeat = h.responds() ? find_repeat(h.hit_positions) : repeat_found{};
}

}  // namespace ts1
