// Hits counted against labelled sites: what is near, what is found.
#include "testingshift1/sites.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "testingshift1/params.hpp"

namespace {

TEST(Sites, AWindowFitsWhenItsCentreIs20ResiduesFromEitherEnd) {
    // 40 residues: one window, centred on residue 20.
    EXPECT_FALSE(ts1::window_fits(19, 40));
    EXPECT_TRUE(ts1::window_fits(20, 40));
    EXPECT_FALSE(ts1::window_fits(21, 40));
    EXPECT_TRUE(ts1::window_fits(80, 100));
    EXPECT_FALSE(ts1::window_fits(81, 100));
    EXPECT_FALSE(ts1::window_fits(20, 39));
}

// Scores for windows 1..n, low everywhere but at the centres given.
std::vector<float> scores(int windows, std::initializer_list<std::pair<long, float>> high) {
    std::vector<float> s(static_cast<std::size_t>(windows), 0.1f);
    for (const auto& [centre, v] : high) s[static_cast<std::size_t>(ts1::centred_window(centre) - 1)] = v;
    return s;
}

TEST(Sites, HitsWithinExcludeOfASiteAreRightAndFindIt) {
    ts1::site_evaluation eval(5);
    ts1::protein_sites sites;
    sites.all = {30, 60, 200};  // 200 lies beyond the last window
    sites.fitting = {30, 60};
    // A hit 5 from the site at 30 (right, finds it), one 6 from the site at
    // 60 (a false hit; 60 is missed), one far from both (false), and a
    // score that stays below the threshold at the site at 60.
    eval.add(scores(100, {{35, 0.5f}, {66, 0.4f}, {100, 0.2f}, {60, 0.1005f}}), sites);
    const ts1::curve_point at = eval.at_threshold();
    EXPECT_EQ(at.threshold, ts1::thresh);
    EXPECT_EQ(at.hits, 3);
    EXPECT_EQ(at.true_hits, 1);
    EXPECT_EQ(at.sites, 2);
    EXPECT_EQ(at.found, 1);
    EXPECT_DOUBLE_EQ(at.precision(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(at.recall(), 0.5);
    // Lower thresholds take the score 0.1005 at the site at 60 in too.
    const std::vector<ts1::curve_point> curve = eval.curve();
    EXPECT_EQ(curve.front().found, 2);
    EXPECT_EQ(curve.front().hits, 4);
    // Above 0.5 nothing is a hit; precision has no value then.
    EXPECT_EQ(curve.back().hits, 0);
    EXPECT_TRUE(std::isnan(curve.back().precision()));
}

// How near a site a hit must be, up to an exclude that reaches past every
// end of the protein (which visits no more than the protein's windows).
struct reach {
    int exclude;
    long true_hits, found;
};

TEST(Sites, AHitIsRightWithinExcludeOfASiteHoweverLargeExcludeIs) {
    const reach cases[] = {{0, 1, 1},  {15, 2, 2},   {19, 2, 2},
                           {20, 3, 2}, {1000, 3, 2}, {std::numeric_limits<int>::max(), 3, 2}};
    for (const reach& r : cases) {
        ts1::site_evaluation eval(r.exclude);
        ts1::protein_sites sites;
        sites.all = sites.fitting = {30, 80};
        // Hits at 30 (on a site), 50 (20 from the first site) and 95 (15 from the second).
        eval.add(scores(100, {{30, 0.5f}, {50, 0.3f}, {95, 0.2f}}), sites);
        const ts1::curve_point at = eval.at_threshold();
        EXPECT_EQ(at.hits, 3) << r.exclude;
        EXPECT_EQ(at.true_hits, r.true_hits) << r.exclude;
        EXPECT_EQ(at.sites, 2) << r.exclude;
        EXPECT_EQ(at.found, r.found) << r.exclude;
    }
}

TEST(Sites, ANaNScoreIsNoHit) {
    ts1::site_evaluation eval(0);
    ts1::protein_sites sites;
    sites.all = sites.fitting = {25};
    eval.add(scores(10, {{25, std::numeric_limits<float>::quiet_NaN()}}), sites);
    EXPECT_EQ(eval.curve().front().hits, 0);
    EXPECT_EQ(eval.curve().front().found, 0);
}

}  // namespace
