#include "testingshift1/residues.hpp"

#include <gtest/gtest.h>

#include <string>

#include "literal/literal_network.hpp"

namespace {

// Every byte gets the code of its place in the residue table, in either
// case, and 0 when it is not one of the 20 letters.
TEST(Residues, CodeOfEveryByte) {
    int recognised = 0;
    for (int ch = 0; ch < 256; ++ch) {
        const int c = ts1::residue_code(static_cast<unsigned char>(ch));
        EXPECT_EQ(c, literal::letter_code(static_cast<char>(ch))) << ch;
        recognised += c != 0 ? 1 : 0;
    }
    EXPECT_EQ(recognised, 40);
    EXPECT_EQ(ts1::residue_code('A'), 1);
    EXPECT_EQ(ts1::residue_code('y'), 20);
    EXPECT_EQ(ts1::residue_code('X'), 0);
}

}  // namespace
