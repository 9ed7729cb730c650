#include "testingshift1/scan.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>

#include "literal/literal_scan.hpp"
#include "testingshift1/residues.hpp"

namespace {

using namespace ts1;

ts1::weights zero_weights() {
    ts1::weights wt;
    wt.w.assign(static_cast<std::size_t>(ts1::w_kept), 0.0f);
    wt.w2.assign(static_cast<std::size_t>(ts1::w2_kept), 0.0f);
    return wt;
}

float& W(ts1::weights& wt, int q, int n) { return wt.w[static_cast<std::size_t>((n - 1) * ts1::w_rows + q)]; }

// Weights whose scores spread over the whole output range.
ts1::weights random_weights(std::mt19937& rng) {
    ts1::weights wt = zero_weights();
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int n = 1; n <= ts1::nhid; ++n)
        for (int q = 0; q <= ts1::ninput; ++q) W(wt, q, n) = g(rng) * 0.6f;
    wt.w2[0] = -1.5f;
    for (int n = 1; n <= 3; ++n) wt.w2[static_cast<std::size_t>(n)] = g(rng) * 3.0f;
    return wt;
}

// Sequences with lower case, unrecognised characters and runs of them.
std::string random_sequence(std::mt19937& rng, int length, int unrecognised_percent) {
    const std::string letters = "ACDEFGHIKLMNPQRSTVWYacdefghiklmnpqrstvwy";
    const std::string others = "XBZUJOx-*1\t\x80\xff";
    std::string s;
    for (int i = 0; i < length; ++i) {
        if (static_cast<int>(rng() % 100) < unrecognised_percent) {
            s += others[rng() % others.size()];
        } else {
            s += letters[rng() % letters.size()];
        }
    }
    return s;
}

void expect_same_scan(const window_scores& a, const window_scores& b, int in1, const std::string& what) {
    for (int k = 0; k < in1; ++k) {
        const auto i = static_cast<std::size_t>(k);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.best_score[i]), std::bit_cast<std::uint32_t>(b.best_score[i]))
            << what << " window " << k + 1;
        ASSERT_EQ(a.upper_shift[i], b.upper_shift[i]) << what << " window " << k + 1;
        ASSERT_EQ(a.lower_shift[i], b.lower_shift[i]) << what << " window " << k + 1;
    }
}

// Runs a series of sequences through both scans with the run-wide code
// carried from one to the next, as the run does.
void compare_runs(const ts1::window_net& nw, const ts1::weights& wt, const std::vector<std::string>& seqs,
                  const std::string& what) {
    int code_fast = 0;
    int code_literal = 0;
    for (std::size_t s = 0; s < seqs.size(); ++s) {
        window_scores fast;
        window_scores lit;
        const int expected_after = code_after(seqs[s], code_fast);
        scan_windows(seqs[s], nw, code_fast, fast);
        literal::scan_windows(seqs[s], wt, code_literal, lit);
        const std::string label = what + " sequence " + std::to_string(s);
        expect_same_scan(fast, lit, window_count(seqs[s].size()), label);
        ASSERT_EQ(code_fast, code_literal) << label;
        ASSERT_EQ(expected_after, code_fast) << label;
    }
}

// Runs a series of sequences through both scans with the run-wide code
// carried from one to the next, as the run does; the fast scan with the
// vector exponential where the CPU has it and with the platform's expf.
void compare_runs(const ts1::weights& wt, const std::vector<std::string>& seqs, const std::string& what) {
    for (const ts1::exp_path path : {ts1::exp_path::automatic, ts1::exp_path::scalar}) {
        compare_runs(ts1::window_net(wt, path), wt, seqs,
                     what + (path == ts1::exp_path::scalar ? " (scalar expf)" : ""));
    }
}

TEST(Scan, MatchesTheLiteralScan) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 6; ++trial) {
        const ts1::weights wt = random_weights(rng);
        std::vector<std::string> seqs;
        // The run may start with unrecognised characters (no code yet).
        seqs.push_back("XX--" + random_sequence(rng, 60, 0));
        for (int len : {39, 40, 41, 45, 120, 300})
            seqs.push_back(random_sequence(rng, len, trial % 3 == 0 ? 0 : 5 * trial));
        seqs.push_back(std::string(50, 'X'));  // nothing recognised: the code passes through
        seqs.push_back(random_sequence(rng, 80, 40));
        compare_runs(wt, seqs, "trial " + std::to_string(trial));
    }
}

TEST(Scan, NonFiniteWeightsFollowTheDenseEvaluation) {
    std::mt19937 rng(77);
    const struct {
        int q;
        int n;
        float v;
    } cases[] = {{5, 1, INFINITY}, {400, 2, -INFINITY}, {780, 3, NAN}, {0, 1, INFINITY}, {781, 2, NAN}};
    for (const auto& c : cases) {
        ts1::weights wt = random_weights(rng);
        W(wt, c.q, c.n) = c.v;
        compare_runs(wt, {random_sequence(rng, 90, 10), random_sequence(rng, 60, 0)}, "weight " + std::to_string(c.q));
    }
    ts1::weights wt = random_weights(rng);
    wt.w2[2] = INFINITY;
    compare_runs(wt, {random_sequence(rng, 90, 10)}, "w2(2,1) infinite");
}

// Window 1 of a 41-residue sequence reads position 21 at slot 21 under
// patterns 1 and 3 and position 22 under patterns 2 and 4. With an X at
// position 22 the latter take the code of the call before, slot 20 at
// position 20 (an A). Only slot 21 carries weights, and they favour A.
TEST(Scan, UnrecognisedCharacterTakesThePreviousCallsCode) {
    ts1::weights wt = zero_weights();
    for (int c = 1; c <= 20; ++c) W(wt, 20 * 20 + c, 1) = c == 1 ? 2.0f : -1.0f;
    wt.w2[0] = -2.0f;
    wt.w2[1] = 4.0f;
    std::string seq(41, 'G');
    seq[19] = 'A';  // position 20, the centre of window 1
    seq[20] = 'Y';  // position 21
    seq[21] = 'X';  // position 22
    const ts1::window_net nw(wt);
    int code = 0;
    window_scores fast;
    scan_windows(seq, nw, code, fast);
    window_scores lit;
    int code2 = 0;
    literal::scan_windows(seq, wt, code2, lit);
    expect_same_scan(fast, lit, 2, "carry");
    const float with_a = ts1::sigmoid(-2.0f + 4.0f * ts1::sigmoid(2.0f));
    EXPECT_EQ(fast.best_score[0], with_a);
    EXPECT_EQ(fast.upper_shift[0], 1);  // pattern 2
    EXPECT_EQ(fast.lower_shift[0], 0);
}

TEST(Scan, TiesKeepTheFirstPatternAndShortSequencesAreNotScanned) {
    const ts1::weights wt = zero_weights();  // every score 0.5
    const ts1::window_net nw(wt);
    int code = 7;
    window_scores ws;
    scan_windows(std::string(39, 'A'), nw, code, ws);
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(ws.best_score.empty());
    scan_windows(std::string(40, 'C'), nw, code, ws);
    ASSERT_EQ(ws.best_score.size(), 1u);
    EXPECT_EQ(ws.best_score[0], 0.5f);
    EXPECT_EQ(ws.upper_shift[0], 0);
    EXPECT_EQ(ws.lower_shift[0], 0);
    EXPECT_EQ(code, 2);
}

TEST(Scan, AllPatternsNotANumberLeaveZero) {
    ts1::weights wt = zero_weights();
    W(wt, 3, 1) = NAN;
    const ts1::window_net nw(wt);
    int code = 0;
    window_scores ws;
    scan_windows(std::string(45, 'A'), nw, code, ws);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(ws.best_score[static_cast<std::size_t>(k)], 0.0f);
        EXPECT_EQ(ws.upper_shift[static_cast<std::size_t>(k)], 0);
        EXPECT_EQ(ws.lower_shift[static_cast<std::size_t>(k)], 0);
    }
}

}  // namespace
