#include "literal/literal_network.hpp"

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
    codir2(ch, vec, 0);
    EXPECT_EQ(ch, 'K');
    EXPECT_EQ(std::count(vec.begin(), vec.end(), 0), 20);
}

TEST(LiteralNetwork, BinarIsAStepAtZero) {
    EXPECT_EQ(binar(0.0f), 0.0f);
    EXPECT_EQ(binar(0.5f), 1.0f);
    EXPECT_EQ(binar(-0.5f), 0.0f);
}

}  // namespace
