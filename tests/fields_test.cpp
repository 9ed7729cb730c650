#include "testingshift1/fields.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

enum class kind { integer, fixed, text };

struct field_case {
    kind k;
    int w;
    int d;
    double value;  // integer or real
    const char* text;
    const char* expected;
};

std::string format(const field_case& c) {
    ts1::fields::buffer out;
    switch (c.k) {
        case kind::integer:
            ts1::fields::int_field(out, static_cast<std::int64_t>(c.value), c.w);
            break;
        case kind::fixed:
            ts1::fields::fixed_field(out, static_cast<float>(c.value), c.w, c.d);
            break;
        case kind::text:
            ts1::fields::text_field(out, c.text, c.w);
            break;
    }
    return out.str();
}

// The field examples of the output format, plus the edges of each kind.
const field_case cases[] = {
    {kind::integer, 7, 0, 5, "", "      5"},
    {kind::integer, 7, 0, -5, "", "     -5"},
    {kind::integer, 7, 0, 0, "", "      0"},
    {kind::integer, 4, 0, 12345, "", "****"},
    {kind::integer, 4, 0, 10000, "", "****"},
    {kind::integer, 7, 0, 1234567, "", "1234567"},
    {kind::integer, 7, 0, 12345678, "", "*******"},
    {kind::integer, 4, 0, -999, "", "-999"},
    {kind::integer, 4, 0, -1000, "", "****"},
    {kind::fixed, 6, 1, 0.5, "", "   0.5"},
    {kind::fixed, 6, 1, 0.101, "", "   0.1"},
    {kind::fixed, 9, 3, 0.0, "", "    0.000"},
    {kind::fixed, 9, 3, 4459.5, "", " 4459.500"},
    {kind::fixed, 4, 2, 0.4567, "", "0.46"},
    {kind::fixed, 4, 2, 0.125, "", "0.12"},
    {kind::fixed, 4, 2, 0.375, "", "0.38"},
    {kind::fixed, 4, 2, -0.5, "", "-.50"},
    {kind::fixed, 4, 1, 0.0, "", " 0.0"},
    {kind::fixed, 4, 1, 9.96, "", "10.0"},
    {kind::fixed, 4, 1, 99.96, "", "****"},
    {kind::fixed, 4, 1, 99.94, "", "99.9"},
    {kind::fixed, 3, 2, 0.5, "", ".50"},
    {kind::fixed, 2, 2, 0.5, "", "**"},
    {kind::fixed, 4, 1, 100.0, "", "****"},
    {kind::fixed, 9, 3, 0.90000004, "", "    0.900"},
    {kind::fixed, 4, 2, 0.0625, "", "0.06"},  // exact tie, even digit kept
    {kind::fixed, 6, 1, 0.25, "", "   0.2"},
    {kind::fixed, 6, 1, 0.75, "", "   0.8"},
    {kind::fixed, 6, 2, -0.001, "", " -0.00"},
    {kind::fixed, 4, 0, 2.5, "", "  2."},
    {kind::fixed, 6, 1, 1e-45, "", "   0.0"},  // smallest subnormal
    {kind::fixed, 9, 3, 3.4e38, "", "*********"},
    {kind::text, 8, 0, 0, "ABCDEF", "  ABCDEF"},
    {kind::text, 6, 0, 0, "R", "     R"},
    {kind::text, 6, 0, 0, "ABCDEF", "ABCDEF"},
    {kind::text, 4, 0, 0, "ABCDEF", "ABCD"},
    {kind::text, 6, 0, 0, "      ", "      "},
};

TEST(Fields, ExamplesAndEdges) {
    for (const auto& c : cases) {
        EXPECT_EQ(format(c), c.expected) << "width " << c.w << " value " << c.value << " text '" << c.text << "'";
    }
}

TEST(Fields, NonFiniteKeepTheWidth) {
    const struct {
        float v;
        int w;
        const char* expected;
    } nf[] = {
        {NAN, 4, " NaN"}, {INFINITY, 9, "      Inf"}, {-INFINITY, 4, "-Inf"}, {-INFINITY, 3, "***"}, {NAN, 2, "**"}};
    for (const auto& c : nf) {
        ts1::fields::buffer out;
        ts1::fields::fixed_field(out, c.v, c.w, 2);
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST(Fields, BlanksLiteralsAndLines) {
    ts1::fields::buffer out;
    ts1::fields::blanks(out, 3);
    ts1::fields::literal(out, " x ");
    ts1::fields::end_line(out);
    ts1::fields::end_line(out);
    ts1::fields::dash_line(out);
    EXPECT_EQ(out.str(), "    x \n\n" + std::string(120, '-') + "\n");
}

TEST(Fields, RepeatedGroupOfIntegers) {
    ts1::fields::buffer out;
    for (int v : {45, 46, 88}) ts1::fields::int_field(out, v, 6);
    EXPECT_EQ(out.str(), "    45    46    88");
}

// The C library's %f conversion rounds the exact binary value to nearest,
// ties to even; the field must give the same digits for any float when the
// field is wide enough to need no dropping of the integer 0.
TEST(Fields, FixedPointRoundsTheExactBinaryValue) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::uniform_int_distribution<int> decimals(0, 4);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        float v = 0;
        if (i % 3 == 0) {
            v = std::bit_cast<float>(bits(rng));  // any float
        } else {
            // Values on and near decimal ties: k / 2^j.
            const int j = static_cast<int>(bits(rng) % 12);
            v = static_cast<float>(static_cast<int>(bits(rng) % 200000) - 100000) / static_cast<float>(1 << j);
        }
        if (!std::isfinite(v) || std::fabs(v) > 1e14f) continue;
        const int d = decimals(rng);
        char ref[80];
        std::snprintf(ref, sizeof ref, "%.*f", d, static_cast<double>(v));
        std::string expected = ref;
        if (d == 0) expected += '.';
        // A minus sign marks values below zero; %f also marks a negative zero.
        if (v == 0 && expected[0] == '-') expected.erase(0, 1);
        ts1::fields::buffer out;
        ts1::fields::fixed_field(out, v, 20, d);
        const std::string text = out.str();
        const std::string got = text.substr(text.find_first_not_of(' '));
        ASSERT_EQ(got, expected) << "value bits " << std::bit_cast<std::uint32_t>(v) << " decimals " << d;
        ++checked;
    }
    EXPECT_GT(checked, 100000);
}

// The literal model of the numeric fields: the C library's conversions,
// right-aligned, the integer part 0 dropped when that alone makes it fit,
// asterisks otherwise.
std::string in_columns(const std::string& text, int w) {
    const auto width = static_cast<std::size_t>(w);
    if (text.size() > width) return std::string(width, '*');
    return std::string(width - text.size(), ' ') + text;
}

std::string model_int(std::int64_t v, int w) { return in_columns(std::to_string(v), w); }

std::string model_fixed(float v, int w, int d) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%#.*f", d, v == 0.0f ? 0.0 : static_cast<double>(v));
    std::string text = buf;
    const std::size_t zero = text[0] == '-' ? 1 : 0;
    if (text.size() > static_cast<std::size_t>(w) && text.compare(zero, 2, "0.") == 0) text.erase(zero, 1);
    return in_columns(text, w);
}

// Reals on both sides of every place where the digits change: each tie of
// rounding to d decimals (k + 1/2) / 10^d near the powers of ten, where
// rounding up adds a digit, and the floats next to each; zeros, subnormals,
// the largest float; and random floats of every magnitude a field can show.
std::vector<float> boundary_reals() {
    std::vector<float> v = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max()};
    for (int d = 0; d <= 9; ++d) {
        for (int k = -d; k <= 19; ++k) {
            const double power = std::pow(10.0, k);
            for (const double at : {power, power - 0.5 * std::pow(10.0, -d), 0.5 * std::pow(10.0, -d), 2.5 * power,
                                    power + 0.5 * std::pow(10.0, -d)}) {
                const auto f = static_cast<float>(at);
                for (const float g : {f, std::nextafter(f, 0.0f), std::nextafter(f, 1e30f)}) {
                    v.push_back(g);
                    v.push_back(-g);
                }
            }
        }
    }
    // Exact ties k / 2^j, which round to even.
    for (int j = 1; j <= 12; ++j) {
        for (int k = 1; k < 64; k += 2) v.push_back(static_cast<float>(k) / static_cast<float>(1 << j));
    }
    std::mt19937 rng(2026);
    std::uniform_int_distribution<std::uint32_t> bits;
    while (v.size() < 6000) {
        const float f = std::bit_cast<float>(bits(rng));
        if (std::isfinite(f) && std::fabs(f) < 1e21f) v.push_back(f);
    }
    return v;
}

// Integers at every digit count: the powers of ten and their neighbours,
// both signs, the extremes of 64 and 32 bits, and random ones.
std::vector<std::int64_t> boundary_integers() {
    std::vector<std::int64_t> v = {0, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()};
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t x : {power - 1, power, power + 1, 2 * power - 1, 5 * power}) {
            v.push_back(x);
            v.push_back(-x);
        }
        if (power > std::numeric_limits<std::int64_t>::max() / 10) break;  // 10^18, the last power that fits
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) v.push_back(static_cast<std::int64_t>(rng()) >> (rng() % 64));
    return v;
}

// Every width and number of decimals a field takes, each value appended
// after another field so that the buffer's position varies too.
TEST(Fields, NumericFieldsEqualTheLiteralModel) {
    const std::vector<float> reals = boundary_reals();
    const std::vector<std::int64_t> integers = boundary_integers();
    for (int w = 1; w <= 20; ++w) {
        for (int d = 0; d <= 9; ++d) {
            for (const float v : reals) {
                ts1::fields::buffer out;
                ts1::fields::literal(out, "x");
                ts1::fields::fixed_field(out, v, w, d);
                ASSERT_EQ(out.str().substr(1), model_fixed(v, w, d))
                    << "value " << static_cast<double>(v) << " (bits " << std::bit_cast<std::uint32_t>(v) << ") width "
                    << w << " decimals " << d;
            }
        }
        for (const std::int64_t v : integers) {
            ts1::fields::buffer out;
            ts1::fields::literal(out, "x");
            ts1::fields::int_field(out, v, w);
            ASSERT_EQ(out.str().substr(1), model_int(v, w)) << "value " << v << " width " << w;
        }
    }
}

}  // namespace
