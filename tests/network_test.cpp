#include "network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "test_support.hpp"

namespace {

using namespace net;
using test_support::scratch_dir;
using test_support::write_file;

TEST(Encoder, RecognisesTheTwentyLettersInEitherCase) {
    const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
    for (int c = 1; c <= 20; ++c) {
        for (char ch : {letters[static_cast<std::size_t>(c - 1)], static_cast<char>(letters[static_cast<std::size_t>(c - 1)] + 32)}) {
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

TEST(WeightNotation, AcceptedAndRejectedItems) {
    const struct {
        const char* item;
        bool ok;
        float value;
    } items[] = {
        {"0", true, 0.0f},        {"5", true, 5.0f},         {"5.", true, 5.0f},        {".5", true, 0.5f},
        {"-.5", true, -0.5f},     {"+3", true, 3.0f},        {"1.5e-3", true, 1.5e-3f}, {"1.5E+3", true, 1500.0f},
        {"2D0", true, 2.0f},      {"2d-1", true, 0.2f},      {"-1.25D2", true, -125.0f}, {"0.101", true, 0.101f},
        {"1e39", true, INFINITY}, {"-1e39", true, -INFINITY}, {"1e-50", true, 0.0f},    {"1.4e-45", true, 1.4e-45f},
        {"inf", true, INFINITY},  {"-Infinity", true, -INFINITY}, {"INF", true, INFINITY},
        {".", false, 0},          {"e5", false, 0},          {"1e", false, 0},          {"1e+", false, 0},
        {"1.2.3", false, 0},      {"abc", false, 0},         {"0x10", false, 0},        {"1f", false, 0},
        {"--1", false, 0},        {"+-1", false, 0},         {"nan(1)", false, 0},      {"infinit", false, 0},
        {"1,5", false, 0},        {"", false, 0},            {"+", false, 0},           {"1e5.0", false, 0},
    };
    for (const auto& c : items) {
        float v = 123.0f;
        EXPECT_EQ(parse_weight(c.item, v), c.ok) << c.item;
        if (c.ok) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(c.value)) << c.item;
        }
    }
    float v = 0;
    ASSERT_TRUE(parse_weight("NaN", v));
    EXPECT_TRUE(std::isnan(v));
    ASSERT_TRUE(parse_weight("-nan", v));
    EXPECT_TRUE(std::isnan(v));
}

std::string read_values(const std::string& text, long count, std::vector<float>* out = nullptr,
                        std::size_t block = weight_block);

// Any decimal item becomes the float strtof gives, however many digits, on
// its own and inside a file (where the common items take a quicker route).
TEST(WeightNotation, NearestFloatLikeStrtof) {
    std::mt19937 rng(7);
    std::string file;
    std::vector<float> expected_values;
    for (int i = 0; i < 100000; ++i) {
        std::string item;
        if (rng() % 2) item += '-';
        const int int_digits = static_cast<int>(rng() % 12);
        for (int d = 0; d < int_digits; ++d) item += static_cast<char>('0' + rng() % 10);
        item += '.';
        const int frac_digits = static_cast<int>(rng() % (i % 100 == 0 ? 500 : 15)) + (int_digits == 0 ? 1 : 0);
        for (int d = 0; d < frac_digits; ++d) item += static_cast<char>('0' + rng() % 10);
        if (rng() % 2) {
            item += 'e';
            item += std::to_string(static_cast<int>(rng() % 100) - 60);
        }
        float v = 0;
        ASSERT_TRUE(parse_weight(item, v)) << item;
        const float expected = std::strtof(item.c_str(), nullptr);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(expected)) << item;
        file += item + (i % 7 == 0 ? "\n" : " ");
        expected_values.push_back(expected);
    }
    std::vector<float> read;
    ASSERT_EQ(read_values(file, static_cast<long>(expected_values.size()), &read), "");
    for (std::size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(read[i]), std::bit_cast<std::uint32_t>(expected_values[i])) << i;
    }
}

// Decimals that lie exactly halfway between two floats round to the even one.
TEST(WeightNotation, HalfwayValuesRoundToEven) {
    for (int k = 0; k <= 38; ++k) {
        for (std::uint64_t j : {0u, 1u, 2u, 1000u, 4194303u}) {
            const std::uint64_t midpoint = ((std::uint64_t{1} << 24) + 2 * j + 1) << k;
            for (const std::string& item : {std::to_string(midpoint), std::to_string(midpoint) + ".0e0",
                                            "0." + std::to_string(midpoint) + "e" + std::to_string(std::to_string(midpoint).size())}) {
                float v = 0;
                ASSERT_TRUE(parse_weight(item, v)) << item;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(std::strtof(item.c_str(), nullptr))) << item;
            }
        }
    }
}

// Reads `count` values from text written to a scratch file; returns the
// error message, or "" when the read succeeded (values in *out).
std::string read_values(const std::string& text, long count, std::vector<float>* out, std::size_t block) {
    scratch_dir dir;
    write_file(dir / "W", text);
    try {
        input_file f(dir / "W", "Weights1");
        auto v = read_weight_values(f, count, count, 1, block);
        if (out != nullptr) *out = v;
        return "";
    } catch (const file_error& e) {
        return e.what();
    }
}

TEST(WeightFile, SeparatorsAndNotations) {
    std::vector<float> v;
    ASSERT_EQ(read_values("  1,2\t3\r\n4 , 5\n\n6,\n7 2D0 .5 5. +3 -1e-2 inf", 12, &v), "");
    const std::vector<float> expected = {1, 2, 3, 4, 5, 6, 7, 2, 0.5f, 5, 3, -0.01f};
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 11), std::vector<float>(expected.begin(), expected.begin() + 11));
    EXPECT_EQ(v[11], -0.01f);
    // Nothing after the last needed value is read: junk there is no error.
    ASSERT_EQ(read_values("1 2 3 junk,,", 3, &v), "");
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3}));
}

TEST(WeightFile, ErrorsNameTheValue) {
    const struct {
        const char* text;
        long count;
        const char* message;
    } bad[] = {
        {"1 2 3\n4\n", 5, "Weights1: value 5 of 5 is missing (file ends at line 2)"},
        {"", 1, "Weights1: value 1 of 1 is missing (file ends at line 0)"},
        {"1 2\n3", 4, "Weights1: value 4 of 4 is missing (file ends at line 2)"},
        {"1 2,\n", 3, "Weights1: value 3 of 3 is missing (file ends at line 1)"},
        {"1\n2 x3 4", 4, "Weights1: value 3 is not a number: \"x3\" (line 2)"},
        {"1 2 3.0abc", 3, "Weights1: value 3 is not a number: \"3.0abc\" (line 1)"},
        {"1,,2", 3, "Weights1: value 2 is empty (line 1)"},
        {"1, ,2", 3, "Weights1: value 2 is empty (line 1)"},
        {"1,\n,2", 3, "Weights1: value 2 is empty (line 2)"},
        {",1 2", 2, "Weights1: value 1 is empty (line 1)"},
        {"1 \x01\xff", 2, "Weights1: value 2 is not a number: \"\\x01\\xff\" (line 1)"},
    };
    for (const auto& c : bad) EXPECT_EQ(read_values(c.text, c.count), c.message) << c.text;
}

TEST(WeightFile, LongValuesAndManyValues) {
    std::vector<float> v;
    const std::string digits500 = "0." + std::string(499, '3');
    ASSERT_EQ(read_values(digits500 + " 7", 2, &v), "");
    EXPECT_EQ(v[0], std::strtof(digits500.c_str(), nullptr));
    EXPECT_EQ(v[1], 7.0f);
    // Values that straddle the reader's buffer boundaries.
    std::string many;
    for (int i = 0; i < 300000; ++i) many += std::to_string(i % 1000) + ".25 ";
    ASSERT_EQ(read_values(many, 300000, &v), "");
    for (int i = 0; i < 300000; ++i) ASSERT_EQ(v[static_cast<std::size_t>(i)], static_cast<float>(i % 1000) + 0.25f) << i;
    // Items of any length, also longer than the reader's buffer (2 MiB):
    // read in pieces, the nearest float all the same.
    const std::string big(3 << 20, '1');
    const std::string tiny = "0." + std::string(5 << 20, '0') + "1e5242879";  // 10^-5242881 × 10^5242879
    const float ninth = std::strtof(("0." + std::string(60, '1')).c_str(), nullptr);
    const float ten_ninths = std::strtof(("1." + std::string(60, '1')).c_str(), nullptr);
    const std::string junk_after = std::string(3 << 20, '7') + "x";
    const struct {
        std::string item;
        bool ok;
        float value;
    } long_items[] = {
        {std::string(70000, '0'), true, 0.0f},
        {"-" + std::string(70000, '0') + "2.5", true, -2.5f},
        {big, true, INFINITY},
        {"0." + big, true, ninth},
        {big + "e-3145727", true, ten_ninths},
        {big + "." + big + "D-3145728", true, ninth},
        {"-" + std::string(3 << 20, '0') + ".5", true, -0.5f},
        {tiny, true, 0.01f},
        {big + ".", true, INFINITY},
        {junk_after, false, 0},
        {big + "e", false, 0},
        {"." + std::string(3 << 20, 'a'), false, 0},
    };
    for (const auto& c : long_items) {
        for (const std::string& text : {c.item + " 9", "1\n" + c.item}) {
            const bool first = text[0] != '1' || text[1] != '\n';
            std::vector<float> got;
            const std::string err = read_values(text, 2, &got);
            if (!c.ok) {
                EXPECT_NE(err.find(first ? "value 1 is not a number" : "value 2 is not a number"), std::string::npos) << err;
                continue;
            }
            ASSERT_EQ(err, "") << c.item.substr(0, 30);
            const float value = got[first ? 0 : 1];
            EXPECT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(c.value)) << c.item.substr(0, 30);
            if (first) {
                EXPECT_EQ(got[1], 9.0f);
            }
        }
    }
    // Separator runs longer than the read buffer, with their commas counted
    // across the buffer's ends.
    const std::string blanks_run(3 << 20, ' ');
    EXPECT_EQ(read_values(blanks_run + "1," + blanks_run + "2" + blanks_run, 2), "");
    EXPECT_EQ(read_values(blanks_run + ",1 2", 2), "Weights1: value 1 is empty (line 1)");
    EXPECT_EQ(read_values("1" + std::string((2 << 20) - 2, ' ') + ",  ," + blanks_run + "2", 2),
              "Weights1: value 2 is empty (line 1)");
    EXPECT_EQ(read_values("1 " + std::string(5 << 20, '\n'), 2), "Weights1: value 2 of 2 is missing (file ends at line 5242880)");
    // Only checked, not kept: a long item after the values kept.
    EXPECT_EQ(read_values("1 " + big + " 3", 3), "");
}

// The read size only decides where the file is cut into blocks: items,
// comma runs and line counts carry across every cut, down to one byte.
TEST(WeightFile, SameValuesAndErrorsWhateverTheReadSize) {
    const std::string long_item = "-" + std::string(40, '0') + "1.5" + std::string(30, '0');
    const struct {
        std::string text;
        long count;
        const char* message;
        std::vector<float> values;
    } cases[] = {
        {"  1,2\t3\r\n4 , 5\n\n6,\n7 2D0 .5 5. +3 -inf", 12, "", {1, 2, 3, 4, 5, 6, 7, 2, 0.5f, 5, 3, -INFINITY}},
        {"NaN\n+Infinity 1", 3, "", {NAN, INFINITY, 1}},
        {long_item + " ,\n " + long_item + "\n12.75e-1", 3, "", {-1.5f, -1.5f, 1.275f}},
        {"1 2 3 junk,,", 3, "", {1, 2, 3}},
        {"1\n2 x3 4", 4, "Weights1: value 3 is not a number: \"x3\" (line 2)", {}},
        {"1,\n   ,2", 3, "Weights1: value 2 is empty (line 2)", {}},
        // A long item is shown by its first 40 characters.
        {"1 " + long_item + "x 3", 3, "Weights1: value 2 is not a number: \"-000000000000000000000000000000000000000...\" (line 1)",
         {}},
        {"1 2,\n\n", 3, "Weights1: value 3 of 3 is missing (file ends at line 2)", {}},
    };
    for (const auto& c : cases) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}, weight_block}) {
            std::vector<float> got;
            const std::string err = read_values(c.text, c.count, &got, block);
            EXPECT_EQ(err, c.message) << c.text << " in blocks of " << block;
            if (err.empty()) {
                ASSERT_EQ(got.size(), c.values.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(c.values[i]))
                        << c.text << " value " << i + 1 << " in blocks of " << block;
                }
            }
        }
    }
}

TEST(WeightFile, LoadOpensBothFilesFirst) {
    scratch_dir dir;
    write_file(dir / "Weights1", "1 2 3");  // far too short
    try {
        load_weights(dir.path());
        FAIL() << "missing Weights2 not reported";
    } catch (const file_error& e) {
        EXPECT_EQ(std::string(e.what()), "Weights2: cannot open: No such file or directory");
    }
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(Network, SigmoidAtItsLandmarks) {
    EXPECT_EQ(bits(sigmoid(0.0f)), bits(0.5f));
    EXPECT_EQ(bits(sigmoid(-20.0f)), bits(0.1f));
    EXPECT_EQ(bits(sigmoid(-100.0f)), bits(0.1f));
    EXPECT_EQ(bits(sigmoid(17.0f)), bits(0.8f + 0.1f));
    EXPECT_EQ(bits(sigmoid(17.0f)), 0x3F666667u);  // 0.90000004
    EXPECT_EQ(bits(sigmoid(INFINITY)), bits(0.8f + 0.1f));
    EXPECT_EQ(bits(sigmoid(-INFINITY)), bits(0.1f));
    EXPECT_TRUE(std::isnan(sigmoid(NAN)));
    EXPECT_EQ(binar(0.0f), 0.0f);
    EXPECT_EQ(binar(0.5f), 1.0f);
    EXPECT_EQ(binar(-0.5f), 0.0f);
}

weights zero_weights() {
    weights wt;
    wt.w.assign(static_cast<std::size_t>(w_kept), 0.0f);
    wt.w2.assign(static_cast<std::size_t>(w2_kept), 0.0f);
    return wt;
}

float& W(weights& wt, int q, int n) { return wt.w[static_cast<std::size_t>((n - 1) * w_rows + q)]; }

input one_hot_input(const std::array<int, nwin>& codes) {
    input x{};
    for (int p = 1; p <= nwin; ++p) {
        onehot vec{};
        if (codes[static_cast<std::size_t>(p - 1)] > 0) vec[static_cast<std::size_t>(codes[static_cast<std::size_t>(p - 1)] - 1)] = 1;
        fill_slot(x, p, vec);
    }
    return x;
}

std::array<int, nwin> random_codes(std::mt19937& rng, bool allow_none) {
    std::array<int, nwin> codes{};
    for (auto& c : codes) c = static_cast<int>(rng() % 20) + 1;
    if (allow_none && rng() % 4 == 0) codes[rng() % nwin] = 0;
    return codes;
}

TEST(Network, ZeroWeightsGiveOneHalf) {
    const weights wt = zero_weights();
    std::mt19937 rng(1);
    EXPECT_EQ(eval_network(one_hot_input(random_codes(rng, false)), wt), 0.5f);
}

// The same output from the sparse table (bias plus one weight per slot) as
// from all 780 products, for random weights including signed zeros,
// subnormals and large magnitudes.
TEST(Network, SparseSumsEqualTheDenseEvaluation) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (int trial = 0; trial < 40; ++trial) {
        weights wt = zero_weights();
        for (int n = 1; n <= nhid; ++n) {
            for (int q = 0; q <= ninput; ++q) {
                float v = u(rng);
                switch (rng() % 10) {
                    case 0: v = -0.0f; break;
                    case 1: v = 1e-40f * static_cast<float>(rng() % 5); break;
                    case 2: v *= 1e6f; break;
                    default: break;
                }
                W(wt, q, n) = v;
            }
        }
        for (int n = 0; n <= nhid; ++n) wt.w2[static_cast<std::size_t>(n)] = u(rng) * 3.0f;
        const window_net nw(wt);
        ASSERT_FALSE(nw.any_dense());
        for (int i = 0; i < 200; ++i) {
            const auto codes = random_codes(rng, true);
            std::array<float, nhid> s{};
            for (int n = 1; n <= nhid; ++n) {
                float sum = nw.bias_weight(n);
                for (int p = 1; p <= nwin; ++p) sum = nw.slot_weight(n, p, codes[static_cast<std::size_t>(p - 1)]) + sum;
                s[static_cast<std::size_t>(n - 1)] = sum;
                EXPECT_EQ(bits(sigmoid(sum)), bits(sigmoid(nw.dense_sum(n, codes))));
            }
            ASSERT_EQ(bits(nw.output(s[0], s[1], s[2])), bits(eval_network(one_hot_input(codes), wt)));
        }
    }
}

TEST(Network, NonFiniteWeights) {
    std::mt19937 rng(5);
    const auto codes = random_codes(rng, false);
    const input x = one_hot_input(codes);
    {
        // An infinite weight of an input that is 0.0 makes that unit's sum NaN.
        weights wt = zero_weights();
        const int q = (codes[0] % 20) + 1;  // slot 1, a code the window does not have
        W(wt, q, 2) = INFINITY;
        EXPECT_TRUE(std::isnan(eval_network(x, wt)));
        const window_net nw(wt);
        EXPECT_TRUE(nw.dense(2));
        EXPECT_FALSE(nw.dense(1));
        EXPECT_TRUE(std::isnan(nw.dense_sum(2, codes)));
    }
    {
        // NaN anywhere in the used block: every output is NaN.
        weights wt = zero_weights();
        W(wt, 780, 3) = NAN;
        EXPECT_TRUE(std::isnan(eval_network(x, wt)));
        weights wt2 = zero_weights();
        wt2.w2[3] = NAN;  // w2(3, 1)
        EXPECT_TRUE(std::isnan(eval_network(x, wt2)));
    }
    {
        // Weights outside the used block never reach the evaluation.
        weights wt = zero_weights();
        W(wt, 781, 1) = NAN;
        W(wt, 1000, 2) = INFINITY;
        EXPECT_EQ(eval_network(x, wt), 0.5f);
        EXPECT_FALSE(window_net(wt).any_dense());
    }
}

// Only the values that take part are kept; the others must be numbers but
// may be anything else, NaN and infinities included.
TEST(WeightFile, ValuesOutsideTheUsedBlockAreReadButNotKept) {
    std::string w1;
    for (long i = 1; i <= w_values; ++i) {
        const long col = (i - 1) / w_rows + 1;
        const long row = (i - 1) % w_rows;
        if (col <= 3 && row <= 780) {
            w1 += std::to_string(i % 7) + ".5";
        } else {
            w1 += (i % 3 == 0) ? "nan" : (i % 3 == 1 ? "-inf" : "1e99");
        }
        w1 += (i % 9 == 0) ? "\n" : " ";
    }
    scratch_dir dir;
    write_file(dir / "Weights1", w1);
    write_file(dir / "Weights2", "1 2 3 4 nan inf" + std::string(1996, ' ') + test_support::weight_text("", 0, 1996));
    for (int threads : {1, 3, 16}) {
        const weights wt = load_weights(dir.path(), threads);
        ASSERT_EQ(wt.w.size(), static_cast<std::size_t>(w_kept));
        for (int n = 1; n <= 3; ++n) {
            for (int q = 0; q <= 780; ++q) {
                const long i = (n - 1) * w_rows + q + 1;
                ASSERT_EQ(wt.W(q, n), static_cast<float>(i % 7) + 0.5f) << q << " " << n;
            }
        }
        EXPECT_EQ(wt.w2, (std::vector<float>{1, 2, 3, 4}));
    }
}

// Faults are found wherever they lie in a large file, on any number of
// threads, and the first one in file order is reported.
TEST(WeightFile, FaultsAnywhereInALargeFile) {
    const long count = 600000;
    for (long at : {2L, 2783L, 2784L, 300000L, 599999L, 600000L}) {
        for (const char* bad : {"x", ",,"}) {
            std::string text;
            for (long i = 1; i <= count + 5; ++i) {
                text += (i == at && bad[0] == 'x') ? "1.5x" : "-1.25e-3";
                text += (i + 1 == at && bad[0] == ',') ? " , , " : (i % 5 == 0 ? "\n" : " ");
                if (i == at + 1000) text += "garbage ,, ";  // a later fault is not reported
            }
            const long line = (at - 1) / 5 + 1;
            const std::string expected = bad[0] == 'x' ? "Weights1: value " + std::to_string(at) + " is not a number: \"1.5x\" (line " + std::to_string(line) + ")"
                                                       : "Weights1: value " + std::to_string(at) + " is empty (line " + std::to_string((at - 2) / 5 + 1) + ")";
            for (int threads : {1, 4, 16}) {
                scratch_dir dir;
                write_file(dir / "W", text);
                input_file f(dir / "W", "Weights1");
                try {
                    read_weight_values(f, count, w_kept, threads);
                    ADD_FAILURE() << "no fault reported at " << at;
                } catch (const file_error& e) {
                    EXPECT_EQ(std::string(e.what()), expected) << threads << " threads";
                }
            }
        }
    }
}

}  // namespace
