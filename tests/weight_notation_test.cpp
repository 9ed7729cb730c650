/*
 * Checks how the text of a single weight becomes a float: which spellings are accepted, which
 * float results, and whether the result depends on how the text arrives. Expected values come from
 * a table, from strtof, or from parse_weight itself, which serves as the reference for long_item.
 * Results other than NaN are compared by their bits, so a wrong last bit or a wrong sign of zero
 * fails.
 */
#include "weight_notation.hpp"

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

using namespace ts1;

TEST(WeightNotation, AcceptedAndRejectedItems) {
    const struct {
        const char* item;
        bool ok;
        // Only compared when ok is true; the 0 in rejected rows is a filler. Overflow and
        // underflow count as accepted: 1e39 gives infinity and 1e-50 gives zero.
        float value;
    } items[] = {
        {"0", true, 0.0f},
        {"5", true, 5.0f},
        {"5.", true, 5.0f},
        {".5", true, 0.5f},
        {"-.5", true, -0.5f},
        {"+3", true, 3.0f},
        {"1.5e-3", true, 1.5e-3f},
        {"1.5E+3", true, 1500.0f},
        {"2D0", true, 2.0f},
        {"2d-1", true, 0.2f},
        {"-1.25D2", true, -125.0f},
        {"0.101", true, 0.101f},
        {"1e39", true, INFINITY},
        {"-1e39", true, -INFINITY},
        {"1e-50", true, 0.0f},
        {"1.4e-45", true, 1.4e-45f},
        {"inf", true, INFINITY},
        {"-Infinity", true, -INFINITY},
        {"INF", true, INFINITY},
        {".", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1.2.3", false, 0},
        {"abc", false, 0},
        {"0x10", false, 0},
        {"1f", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"nan(1)", false, 0},
        {"infinit", false, 0},
        {"1,5", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"1e5.0", false, 0},
    };
    for (const auto& c : items) {
        float v = 123.0f;
        EXPECT_EQ(parse_weight(c.item, v), c.ok) << c.item;
        if (c.ok) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(c.value)) << c.item;
        }
    }
    // NaN stands apart from the table because it has many bit patterns and a bit comparison would
    // demand one of them.
    float v = 0;
    ASSERT_TRUE(parse_weight("NaN", v));
    EXPECT_TRUE(std::isnan(v));
    ASSERT_TRUE(parse_weight("-nan", v));
    EXPECT_TRUE(std::isnan(v));
}

// Decimals that lie exactly halfway between two floats round to the even one.
TEST(WeightNotation, HalfwayValuesRoundToEven) {
    for (int k = 0; k <= 38; ++k) {
        for (std::uint64_t j : {0u, 1u, 2u, 1000u, 4194303u}) {
            // From 2^24 to 2^25 floats are 2 apart, so an odd integer there is a midpoint:
            // 16777217 goes down to 16777216, 16777219 up to 16777220. Shifting by k keeps the
            // tie, and at k = 38 the value still stays below 2^63.
            const std::uint64_t midpoint = ((std::uint64_t{1} << 24) + 2 * j + 1) << k;
            // Three spellings of the same number; the last moves the point to the front, as in
            // 0.16777217e8.
            for (const std::string& item :
                 {std::to_string(midpoint), std::to_string(midpoint) + ".0e0",
                  "0." + std::to_string(midpoint) + "e" + std::to_string(std::to_string(midpoint).size())}) {
                float v = 0;
                ASSERT_TRUE(parse_weight(item, v)) << item;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(v),
                          std::bit_cast<std::uint32_t>(std::strtof(item.c_str(), nullptr)))
                    << item;
            }
        }
    }
}

// An item taken in pieces, split anywhere, is read as the whole item is:
// the same state machine decides both.
TEST(WeightNotation, LongItemInPiecesReadsAsTheWholeItem) {
    const char* const items[] = {"0",     "-0.0",    "5.",     ".5",     "-.5",     "+3",       "1.5e-3", "1.5E+3",
                                 "2D0",   "2d-1",    "1e39",   "1e-50",  "0.00125", "12345678901234567890123",
                                 ".",     "e5",      "1e",     "1e+",    "1.2.3",   "0x10",     "1f",     "--1",
                                 "+-1",   "1e5.0",   "+",      ".e5",    "5.e3",    "-.e1",     "1e+-2",  "00000.0001e4"};
    for (const std::string item : items) {
        float whole = 0;
        const bool accepted = parse_weight(item, whole);
        // Both ends are included, so the first or the second piece is also fed empty.
        for (std::size_t cut = 0; cut <= item.size(); ++cut) {
            long_item li;
            li.feed(std::string_view(item).substr(0, cut));
            li.feed(std::string_view(item).substr(cut));
            float v = 0;
            ASSERT_EQ(li.value(v), accepted) << item << " cut at " << cut;
            // Checked in one direction only: an item such as "1e" may be refused by value() just
            // for being incomplete, without failed() being set.
            if (li.failed()) {
                EXPECT_FALSE(accepted) << item;
            }
            if (accepted) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(whole)) << item;
            }
            // Holds for refused items too.
            EXPECT_EQ(li.head(), item);
        }
    }
}

}  // namespace
