#include "testingshift1/score_sequence.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "literal/literal_scan.hpp"
#include "testingshift1/residues.hpp"

namespace {

using namespace ts1;

// Weights whose scores spread over the whole output range, so that some
// windows are hits and some are not.
weights spread_weights(std::mt19937& rng) {
    weights wt;
    wt.w.assign(static_cast<std::size_t>(w_kept), 0.0f);
    wt.w2.assign(static_cast<std::size_t>(w2_kept), 0.0f);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (float& w : wt.w) w = g(rng) * 0.6f;
    wt.w2[0] = -1.5f;
    for (std::size_t n = 1; n <= 3; ++n) wt.w2[n] = g(rng) * 3.0f;
    return wt;
}

// Residues with unrecognised characters alone and in runs longer than a
// window, which decide where a scan in stretches may cut.
std::string mixed_sequence(std::mt19937& rng, std::size_t length) {
    const std::string letters = "ACDEFGHIKLMNPQRSTVWYacdefghiklmnpqrstvwy";
    std::string s;
    while (s.size() < length) {
        const unsigned pick = rng() % 100;
        if (pick < 3) {
            s.append(std::min<std::size_t>(length - s.size(), 30 + rng() % 60), 'X');
        } else if (pick < 8) {
            s += "XBZ-*"[rng() % 5];
        } else {
            s += letters[rng() % letters.size()];
        }
    }
    return s;
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void expect_same_result(const sequence_result& got, const sequence_result& want, const std::string& what) {
    ASSERT_EQ(got.window_count(), want.window_count()) << what;
    ASSERT_EQ(got.windows.upper_shift.size(), want.window_count()) << what;
    ASSERT_EQ(got.windows.lower_shift.size(), want.window_count()) << what;
    for (std::size_t i = 0; i < want.window_count(); ++i) {
        ASSERT_TRUE(same_bits(got.windows.best_score[i], want.windows.best_score[i])) << what << " window " << i + 1;
        ASSERT_EQ(got.windows.upper_shift[i], want.windows.upper_shift[i]) << what << " window " << i + 1;
        ASSERT_EQ(got.windows.lower_shift[i], want.windows.lower_shift[i]) << what << " window " << i + 1;
    }
    EXPECT_EQ(got.hits.hit_positions, want.hits.hit_positions) << what;
    EXPECT_EQ(got.hits.hit_scores, want.hits.hit_scores) << what;
    EXPECT_TRUE(same_bits(got.hits.hit_sum, want.hits.hit_sum)) << what;
    EXPECT_EQ(got.hits.repeat.found, want.hits.repeat.found) << what;
    EXPECT_EQ(got.hits.repeat.distance, want.hits.repeat.distance) << what;
    EXPECT_EQ(got.hits.repeat.start, want.hits.repeat.start) << what;
    EXPECT_EQ(got.code_out, want.code_out) << what;
}

class ScoreSequence : public testing::Test {
protected:
    std::mt19937 rng{21};
    weights wt = spread_weights(rng);
    window_net nw{wt};
};

// A run's worth of sequences, the code carried from each to the next: the
// windows are the literal scan's, the hits those of its scores, the code
// the literal scan's and code_after's; a result reused for a shorter
// sequence keeps nothing of a longer one.
TEST_F(ScoreSequence, IsTheLiteralScanAndItsHits) {
    const std::size_t lengths[] = {0, 1, 39, 40, 41, 300, 2000, 45, 0, 120, 39, 700};
    sequence_result reused;
    int code = 0;
    int literal_code = 0;
    std::size_t with_hits = 0;
    for (const std::size_t length : lengths) {
        const std::string seq = mixed_sequence(rng, length);
        const std::string what = "length " + std::to_string(length);
        window_scores lit;
        literal::scan_windows(seq, wt, literal_code, lit);
        sequence_result want;
        const std::size_t windows = length > static_cast<std::size_t>(nwin) ? length - nwin : 0;
        want.windows.best_score.assign(lit.best_score.begin(), lit.best_score.begin() + static_cast<long>(windows));
        want.windows.upper_shift.assign(lit.upper_shift.begin(), lit.upper_shift.begin() + static_cast<long>(windows));
        want.windows.lower_shift.assign(lit.lower_shift.begin(), lit.lower_shift.begin() + static_cast<long>(windows));
        find_hits(want.best_scores(), want.hits);
        want.code_out = literal_code;

        const sequence_result fresh = score_sequence(nw, seq, code);
        expect_same_result(fresh, want, what);
        EXPECT_EQ(fresh.code_out, code_after(seq, code)) << what;
        score_sequence(nw, seq, code, reused);
        expect_same_result(reused, want, what + ", into a reused result");
        code = fresh.code_out;
        with_hits += fresh.hits.hit_positions.empty() ? 0 : 1;
    }
    EXPECT_GT(with_hits, 2u) << "the weights should give hits";
}

// Scored in stretches of any size, a sequence gives what it gives whole,
// wherever the stretches would cut into runs of unrecognised residues.
TEST_F(ScoreSequence, InPiecesIsTheWholeScan) {
    std::vector<std::string> seqs;
    for (const std::size_t length : {40u, 41u, 200u, 1500u}) seqs.push_back(mixed_sequence(rng, length));
    seqs.push_back(std::string(20, 'A') + std::string(200, 'X') + std::string(60, 'L'));  // no cut inside the Xs
    for (const std::string& seq : seqs) {
        for (const int code_in : {0, 7}) {
            const sequence_result whole = score_sequence(nw, seq, code_in);
            for (const std::size_t piece : {0u, 1u, 2u, 7u, 64u, 100000u}) {
                sequence_result got;
                std::size_t calls = 0;
                ASSERT_TRUE(score_sequence_in_pieces(nw, seq, code_in, got, piece, [&] {
                    ++calls;
                    return true;
                }));
                const std::string what = "length " + std::to_string(seq.size()) + " piece " + std::to_string(piece);
                expect_same_result(got, whole, what);
                EXPECT_GE(calls, 1u) << what;
                EXPECT_LE(calls, whole.window_count() / std::max<std::size_t>(piece, 1) + 1) << what;
            }
        }
    }
}

TEST_F(ScoreSequence, StopsWhereGoOnSaysSo) {
    const std::string seq(500, 'A');
    sequence_result got;
    int calls = 0;
    EXPECT_FALSE(score_sequence_in_pieces(nw, seq, 0, got, 100, [&] { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    // A sequence without windows has no stretch: nothing to stop.
    EXPECT_TRUE(score_sequence_in_pieces(nw, std::string(39, 'A'), 3, got, 100, [] { return false; }));
    EXPECT_EQ(got.window_count(), 0u);
    EXPECT_TRUE(got.hits.hit_positions.empty());
    EXPECT_EQ(got.code_out, 3);
}

}  // namespace
