// The written weight files read back through the program's own reader to
// exactly the floats they were written from.
#include "testingshift1/weight_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testingshift1/file_io.hpp"
#include "testingshift1/train.hpp"
#include "testingshift1/weight_files.hpp"

namespace {

std::vector<std::uint32_t> bits(const std::vector<float>& v) {
    std::vector<std::uint32_t> b;
    for (const float f : v) b.push_back(std::bit_cast<std::uint32_t>(f));
    return b;
}

ts1::weights read_back(const ts1::weights& wt) {
    const std::string t1 = ts1::weights1_text(wt), t2 = ts1::weights2_text(wt);
    ts1::memory_input w1(t1, "Weights1"), w2(t2, "Weights2");
    return ts1::read_weights(w1, w2);
}

// Floats whose shortest text is long or unusual: the smallest subnormal,
// the largest float, values next to powers of ten, signed zeros.
const float awkward[] = {std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::max(),
                         -std::numeric_limits<float>::max(),
                         std::nextafter(1.0f, 2.0f),
                         std::nextafter(0.1f, 0.0f),
                         -0.0f,
                         0.0f,
                         1e-45f,
                         3.4028235e38f,
                         -6.6840453f,
                         0.101f,
                         16777217.0f,
                         1.17549421e-38f};

TEST(WeightWriter, ValuesReadBackToTheSameFloats) {
    ts1::weights wt = ts1::initial_weights(42);
    for (std::size_t i = 0; i < std::size(awkward); ++i) {
        wt.w[i * 97 % wt.w.size()] = awkward[i];
        wt.w2[i % wt.w2.size()] = awkward[i];
    }
    const ts1::weights back = read_back(wt);
    EXPECT_EQ(bits(back.w), bits(wt.w));
    EXPECT_EQ(bits(back.w2), bits(wt.w2));
}

TEST(WeightWriter, FilesHoldWholeMatricesOneColumnALineWithZerosBeyondTheUsedBlock) {
    const ts1::weights wt = ts1::initial_weights(1);
    const std::string t1 = ts1::weights1_text(wt), t2 = ts1::weights2_text(wt);
    EXPECT_EQ(std::count(t1.begin(), t1.end(), '\n'), ts1::w_cols);
    EXPECT_EQ(std::count(t1.begin(), t1.end(), ' '), ts1::w_values - ts1::w_cols);
    EXPECT_EQ(std::count(t2.begin(), t2.end(), '\n'), ts1::w2_cols);
    EXPECT_EQ(std::count(t2.begin(), t2.end(), ' '), ts1::w2_values - ts1::w2_cols);
    // Line 4 of Weights1 (hidden unit 4) and line 2 of Weights2 take no part: all zeros.
    std::size_t start = 0;
    for (int line = 1; line < 4; ++line) start = t1.find('\n', start) + 1;
    const std::string fourth = t1.substr(start, t1.find('\n', start) - start);
    EXPECT_EQ(fourth.find_first_not_of("0 "), std::string::npos);
    const std::string second = t2.substr(t2.find('\n') + 1);
    EXPECT_EQ(second.find_first_not_of("0 \n"), std::string::npos);
    // The network made from the files is the network of the weights.
    const ts1::window_net direct(wt);
    const ts1::window_net loaded = ts1::network_from_bytes(t1, t2);
    for (int n = 1; n <= ts1::nhid; ++n) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(loaded.bias_weight(n)),
                  std::bit_cast<std::uint32_t>(direct.bias_weight(n)));
        for (int p = 1; p <= ts1::nwin; ++p)
            for (int c = 1; c <= ts1::ncodes; ++c)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(loaded.slot_weight(n, p, c)),
                          std::bit_cast<std::uint32_t>(direct.slot_weight(n, p, c)));
    }
}

}  // namespace
