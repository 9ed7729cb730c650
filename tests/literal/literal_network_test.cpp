/*
 * Holds the reference encoder, step function, position table and hit rules to values worked out by
 * hand. The encoder cases give codir1 a code and a vector that already hold something, because the
 * code is carried between calls while the vector must be rebuilt on each. The hit cases turn a
 * list of windows into scores, pass them to find_hits and check its result and both run totals.
 */
#include "literal/literal_network.hpp"

#include "literal/literal_hits.hpp"
#include "literal/literal_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace literal;

TEST(Encoder, RecognisesTheTwentyLettersInEitherCase) {
    const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
    for (int c = 1; c <= 20; ++c) {
        for (char ch : {letters[static_cast<std::size_t>(c - 1)],
                        static_cast<char>(letters[static_cast<std::size_t>(c - 1)] + 32)}) {
            onehot vec{};
            // A stale vector of 7s shows whether codir1 clears all 20 entries before setting one.
            vec.fill(7);
            int code = 5;
            codir1(ch, vec, code);
            EXPECT_EQ(code, c) << ch;
            for (int a = 1; a <= 20; ++a) EXPECT_EQ(vec[static_cast<std::size_t>(a - 1)], a == c ? 1 : 0) << ch;
        }
    }
}

TEST(Encoder, UnrecognisedCharactersKeepTheCode) {
    for (char ch : {'X', 'B', 'Z', 'U', 'J', 'O', 'x', ' ', '-', '*', '7', '\t', '\0', static_cast<char>(0xC9)}) {
        onehot vec{};
        int code = 19;
        codir1(ch, vec, code);
        EXPECT_EQ(code, 19) << static_cast<int>(ch);
        EXPECT_EQ(vec[18], 1);
        EXPECT_EQ(std::count(vec.begin(), vec.end(), 1), 1);
    }
    // Nothing recognised yet in the run: code stays 0 and no input is set.
    onehot vec{};
    vec.fill(1);
    int code = 0;
    codir1('X', vec, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::count(vec.begin(), vec.end(), 0), 20);
}

TEST(Encoder, CodeCarriesOverFromCallToCall) {
    onehot vec{};
    int code = 0;
    std::string codes;
    // A sets 1, X keeps it, C sets 2 and Z keeps that, one digit per call.
    for (char ch : std::string("AXCZ")) {
        codir1(ch, vec, code);
        codes += std::to_string(code);
    }
    EXPECT_EQ(codes, "1122");
    codir1('A', vec, code);
    codir1('C', vec, code);
    EXPECT_EQ(vec[0], 0);
    EXPECT_EQ(vec[1], 1);
}

TEST(Encoder, Codir2GivesTheUpperCaseLetter) {
    onehot vec{};
    char ch = '?';
    codir2(ch, vec, 20);
    EXPECT_EQ(ch, 'Y');
    EXPECT_EQ(vec[19], 1);
    codir2(ch, vec, 9);
    EXPECT_EQ(ch, 'K');
    // Code 0 is out of range: the K from the call before stays in ch, yet vec is still cleared.
    codir2(ch, vec, 0);
    EXPECT_EQ(ch, 'K');
    EXPECT_EQ(std::count(vec.begin(), vec.end(), 0), 20);
}

TEST(LiteralNetwork, BinarIsAStepAtZero) {
    EXPECT_EQ(binar(0.0f), 0.0f);
    EXPECT_EQ(binar(0.5f), 1.0f);
    EXPECT_EQ(binar(-0.5f), 0.0f);
}

// The slots each pattern reads, as the position table lists them.
TEST(LiteralScan, PositionTable) {
    const struct {
        int m;
        int first_left, centre, first_right, last_right;
    } rows[] = {{1, 1, 20, 21, 39}, {2, 1, 20, 22, 40}, {3, 0, 20, 21, 39}, {4, 0, 20, 22, 40}};
    // Slots 1 and 19 bound the left block, 21 and 39 the right one. Under pattern 4 they read
    // offsets 0, 18, 22 and 40, so 19 and 21 next to the centre are skipped.
    for (const auto& r : rows) {
        EXPECT_EQ(ipos(r.m, 1), r.first_left) << r.m;
        EXPECT_EQ(ipos(r.m, 19), r.first_left + 18) << r.m;
        EXPECT_EQ(ipos(r.m, 20), r.centre) << r.m;
        EXPECT_EQ(ipos(r.m, 21), r.first_right) << r.m;
        EXPECT_EQ(ipos(r.m, 39), r.last_right) << r.m;
    }
}

// The hit pass, the responding test and the repeat test on hits at given
// windows: the cases the rules work through.
TEST(LiteralHits, RepeatsAndTotals) {
    const struct {
        std::vector<int> windows;  // windows scored 0.5; the others 0.1
        int flag, idist, ipos0;
    } cases[] = {
        {{2, 3, 22, 40, 62}, 1, 19, 21},  // positions 20, 21, 40, 58, 80
        {{2, 3, 22, 23, 42}, 0, 0, 0},    // positions 20, 21, 40, 41, 60: gaps 1, 19, 1, 19
        {{12, 27, 42}, 1, 15, 30},        // positions 30, 45, 60
        {{12, 27, 55}, 1, 15, 30},        // gaps 15 and 28 differ by 13
        {{12, 27, 56}, 0, 0, 0},          // gaps 15 and 29 differ by 14
        {{12, 26, 40}, 0, 0, 0},          // a first gap of 14 does not exceed 14
        {{12, 27}, 0, 0, 0},              // two hits are never a repeat
    };
    // In the first case the gaps are 1, 19, 18 and 22. The pair 1, 19 differs by 18, over 13.5;
    // the pair 19, 18 differs by 1 and 19 exceeds 14, so the distance is 19 and the start is the
    // second hit, 21.
    for (const auto& c : cases) {
        std::vector<float> snen(100, 0.1f);
        for (const int k : c.windows) snen[static_cast<std::size_t>(k - 1)] = 0.5f;
        hits h;
        // Totals start above zero so that adding to them can be told from setting them.
        int nz = 4;
        int nrep = 2;
        find_hits(snen, 100, h, nz, nrep);
        EXPECT_EQ(h.nhit, static_cast<int>(c.windows.size()));
        // Multiples of 0.5 this small are exact in float, so the sum can be compared for equality.
        EXPECT_EQ(h.sumhit, 0.5f * static_cast<float>(c.windows.size()));
        EXPECT_EQ(h.in3[0], c.windows[0] + 18);
        EXPECT_EQ(h.flag, c.flag) << c.windows[0];
        EXPECT_EQ(h.mark, c.flag == 1 ? 'R' : ' ');
        EXPECT_EQ(nz, 5);
        EXPECT_EQ(nrep, 2 + c.flag);
        if (c.flag == 1) {
            EXPECT_EQ(h.idist, c.idist);
            EXPECT_EQ(h.ipos0, c.ipos0);
        }
    }
    // No hit (0.1 is below the threshold), and no windows: not responding.
    for (const int in1 : {100, 0}) {
        // With nhit 0 the test against mresp - 0.5 fails, and find_hits returns before it adds to
        // nz.
        hits h;
        int nz = 0;
        int nrep = 0;
        find_hits(std::vector<float>(100, 0.1f), in1, h, nz, nrep);
        EXPECT_EQ(h.nhit, 0);
        EXPECT_EQ(nz, 0);
        EXPECT_EQ(h.mark, ' ');
    }
}

}  // namespace
