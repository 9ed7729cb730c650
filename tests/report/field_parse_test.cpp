// Reading back fixed-width fields: the examples of the field rules, and texts
// that are near misses of a valid field.
#include "testingshift1/report/field_parse.hpp"

#include <gtest/gtest.h>

namespace {

using ts1::report::field_status;

struct int_case {
    // The width of a field is the length of its text. No width is passed to the parser, so the
    // blanks in each row are part of the case.
    const char* text;
    field_status status;
    // Compared only where the status is value. In the asterisks and malformed rows the 0 is a
    // filler that nothing checks.
    long long value;
};

TEST(FieldParse, IntegerFields) {
    const int_case cases[] = {
        {"      5", field_status::value, 5},     {"     -5", field_status::value, -5},
        {"      0", field_status::value, 0},     {"1234567", field_status::value, 1234567},  // fills its width exactly
        {"****", field_status::asterisks, 0},                                              // 12345 or 10000 in width 4
        {"     05", field_status::malformed, 0},                                           // leading zero
        {"     -0", field_status::malformed, 0}, {"    5  ", field_status::malformed, 0},  // not right-aligned
        {"     +5", field_status::malformed, 0}, {"    5 5", field_status::malformed, 0},
        {"       ", field_status::malformed, 0}, {"  **   ", field_status::malformed, 0},
        {"    5.0", field_status::malformed, 0}, {"     \t5", field_status::malformed, 0},
    };
    for (const int_case& c : cases) {
        const auto f = ts1::report::parse_int_field(c.text);
        // EXPECT rather than ASSERT lets the later rows run after a failure, and the quoted text
        // tells which row failed, blanks included.
        EXPECT_EQ(f.status, c.status) << '"' << c.text << '"';
        if (c.status == field_status::value) {
            EXPECT_EQ(f.value, c.value) << '"' << c.text << '"';
        }
    }
}

struct fixed_case {
    const char* text;
    int decimals;
    field_status status;
    // The value as a whole number of units of the last decimal, so no rounding enters the
    // comparison: " 4459.500" with 3 decimals is 4459500, and "-.50" with 2 is -50.
    long long scaled;
};

TEST(FieldParse, FixedPointFields) {
    const fixed_case cases[] = {
        {"   0.5", 1, field_status::value, 5},     {"   0.1", 1, field_status::value, 1},
        {"    0.000", 3, field_status::value, 0},  {" 4459.500", 3, field_status::value, 4459500},
        {"0.46", 2, field_status::value, 46},      {"-.50", 2, field_status::value, -50},  // no column spare for the 0
        {" 0.0", 1, field_status::value, 0},       {"10.0", 1, field_status::value, 100},
        {"****", 1, field_status::asterisks, 0},  // 99.96 in width 4
        {" .46", 2, field_status::malformed, 0},  // a column is spare, so the 0 belongs there
        {"00.5", 1, field_status::malformed, 0},   {"  .5", 1, field_status::malformed, 0},
        {"  0.50", 1, field_status::malformed, 0},  // two decimals where one is due
        {"   05", 1, field_status::malformed, 0},   // no point
        {"   0.", 1, field_status::malformed, 0},  {" 0.5 ", 1, field_status::malformed, 0},
        {"   1e1", 1, field_status::malformed, 0},
    };
    for (const fixed_case& c : cases) {
        // The number of decimals is the caller's to give and must match the text: "  0.50" reads
        // as malformed when 1 is due.
        const auto f = ts1::report::parse_fixed_field(c.text, c.decimals);
        EXPECT_EQ(f.status, c.status) << '"' << c.text << '"';
        if (c.status == field_status::value) {
            EXPECT_EQ(f.value, c.scaled) << '"' << c.text << '"';
        }
    }
}

TEST(FieldParse, FormattingMatchesTheFieldRules) {
    // Five digits do not fit four columns, so the whole field turns to asterisks and no digits are
    // cut off.
    EXPECT_EQ(ts1::report::format_int_field(12345, 4), "****");
    EXPECT_EQ(ts1::report::format_int_field(-5, 7), "     -5");
    // -0.50 needs five columns. With four, the 0 before the point is given up first, which the
    // parser accepts back as -50.
    EXPECT_EQ(ts1::report::format_fixed_field(-50, 2, 4), "-.50");
    EXPECT_EQ(ts1::report::format_fixed_field(50, 2, 3), ".50");
    // Five columns are needed here too, but there is no leading 0 to give up, so asterisks are all
    // that is left.
    EXPECT_EQ(ts1::report::format_fixed_field(1000, 1, 4), "****");  // 100.0
    EXPECT_EQ(ts1::report::format_fixed_field(2631, 3, 9), "    2.631");
    // No width is given here, so there is no padding with blanks. The zeros after the point come
    // from the 3 decimals: 7 thousandths.
    EXPECT_EQ(ts1::report::decimal_text(7, 3), "0.007");
}

}  // namespace
