#include "testingshift1/hits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ts1;

// Best scores with hits (0.5) at the given positions; window k sits at k + 18.
std::vector<float> scores_with_hits(const std::vector<int>& positions, int windows) {
    std::vector<float> snen(static_cast<std::size_t>(windows), 0.1f);
    for (int p : positions) snen[static_cast<std::size_t>(p - 18 - 1)] = 0.5f;
    return snen;
}

TEST(Hits, HitPassUsesTheThresholdInFloat) {
    std::vector<float> snen = {0.1f, 0.101f, 0.10099999f, 0.9f, 0.0f, 0.100999996f};
    hit_result h;
    find_hits(snen, h);
    EXPECT_EQ(h.hit_count(), 2);
    EXPECT_EQ(h.hit_positions, (std::vector<int>{20, 22}));
    EXPECT_EQ(h.hit_scores, (std::vector<float>{0.101f, 0.9f}));
    EXPECT_EQ(h.hit_sum, 0.101f + 0.9f);
    EXPECT_TRUE(h.responds());
    EXPECT_FALSE(h.repeat.found);
}

TEST(Hits, NoWindowsNoHits) {
    // A result reused from a sequence with hits and a repeat keeps none of them.
    hit_result h;
    find_hits(scores_with_hits({20, 40, 60}, 100), h);
    ASSERT_TRUE(h.repeat.found);
    find_hits({}, h);
    EXPECT_EQ(h.hit_count(), 0);
    EXPECT_TRUE(h.hit_scores.empty());
    EXPECT_EQ(h.hit_sum, 0.0f);
    EXPECT_FALSE(h.responds());
    EXPECT_FALSE(h.repeat.found);
    EXPECT_EQ(h.mark(), ' ');
    run_totals t;
    t.add(h);
    EXPECT_EQ(t.responding, 0);
    EXPECT_EQ(t.with_repeat, 0);
}

TEST(Hits, RepeatTest) {
    const struct {
        std::vector<int> positions;
        int flag;
        int idist;
        int ipos0;
    } cases[] = {
        {{20, 21, 40, 58, 80}, 1, 19, 21},  // the worked example: j = 4 qualifies
        {{20, 21, 40, 41, 60}, 0, 0, 0},    // gaps 1, 19, 1, 19: no repeat
        {{20, 35, 50}, 1, 15, 20},          // first gap 15 exceeds 14
        {{20, 34, 48}, 0, 0, 0},            // first gap 14 does not
        {{20, 50, 67}, 1, 30, 20},          // second gap 17: difference 13 admitted
        {{20, 50, 66}, 0, 0, 0},            // difference 14 is not
        {{20, 50, 93}, 1, 30, 20},          // difference 13 upwards
        {{20, 50, 94}, 0, 0, 0},
        {{}, 0, 0, 0},
        {{20}, 0, 0, 0},
        {{20, 40}, 0, 0, 0},                 // two hits never make a repeat
        {{20, 40, 60, 80, 100}, 1, 20, 20},  // several triples: the first counts
        {{20, 21, 22, 60, 98, 200, 225, 250}, 1, 38, 22},
    };
    for (const auto& c : cases) {
        hit_result h;
        find_hits(scores_with_hits(c.positions, 300), h);
        ASSERT_EQ(h.hit_positions, c.positions);
        EXPECT_EQ(h.repeat.found, c.flag == 1) << testing::PrintToString(c.positions);
        EXPECT_EQ(h.mark(), c.flag ? 'R' : ' ');
        EXPECT_EQ(h.responds(), !c.positions.empty());
        if (c.flag) {
            EXPECT_EQ(h.repeat.distance, c.idist) << testing::PrintToString(c.positions);
            EXPECT_EQ(h.repeat.start, c.ipos0) << testing::PrintToString(c.positions);
        }
        const repeat_found r = find_repeat(c.positions);
        if (c.positions.size() < static_cast<std::size_t>(repeat_hits)) {
            EXPECT_FALSE(r.found);
        }
        EXPECT_EQ(r.found, c.flag == 1) << testing::PrintToString(c.positions);
        EXPECT_EQ(r.distance, c.idist);
        EXPECT_EQ(r.start, c.ipos0);
        run_totals t{3, 1};
        t.add(h);
        EXPECT_EQ(t.responding, c.positions.empty() ? 3 : 4);
        EXPECT_EQ(t.with_repeat, 1 + c.flag);
    }
}

}  // namespace
