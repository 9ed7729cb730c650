#include "testingshift1/io/name_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ts1::io {
namespace {

std::string str(const record_name& name) { return std::string(name.data(), name.size()); }

TEST(GeneratedName, DigitsRunThroughDigitsThenUpperThenLowerCase) {
    struct Case {
        std::int64_t n;
        const char* name;
    };
    const Case cases[] = {
        {1, "~0001"},
        {9, "~0009"},
        {10, "~000A"},
        {35, "~000Z"},
        {36, "~000a"},
        {61, "~000z"},
        {62, "~0010"},
        {62 * 62, "~0100"},
        // 14,776,335 = 62^4 - 1 is the last one: all four digits 'z'.
        {generated_name_count, "~zzzz"},
    };
    for (const Case& c : cases) EXPECT_EQ(str(generated_name(c.n)), c.name) << c.n;
}

TEST(NameTable, StaysUniqueAcrossTableGrowth) {
    // 60000 short identifiers that all fit, interleaved with as many that
    // need a generated name: far beyond the first table size, so every
    // name must survive the rehashing.
    name_table table;
    std::set<std::string> seen;
    for (int i = 0; i < 60000; ++i) {
        std::string id = std::to_string(i);
        const auto own = table.assign(id);
        ASSERT_TRUE(own);
        id.resize(5, ' ');
        EXPECT_EQ(str(*own), id);
        EXPECT_TRUE(seen.insert(str(*own)).second) << str(*own);

        const auto made = table.assign("identifier_too_long");
        ASSERT_TRUE(made);
        EXPECT_EQ((*made)[0], '~');
        EXPECT_TRUE(seen.insert(str(*made)).second) << str(*made);
    }
    // Identifiers seen before now get generated names too.
    const auto again = table.assign("0");
    ASSERT_TRUE(again);
    EXPECT_EQ(str(*again), str(generated_name(60001)));
    EXPECT_EQ(table.size(), 120001);
}

}  // namespace
}  // namespace ts1::io
