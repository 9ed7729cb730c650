// The weight files as the program reads them, written from weights held as
// floats: every value of both matrices, each the shortest text that reads
// back to exactly the float held, the values that take no part 0.
#pragma once

#include <string>

#include "testingshift1/network.hpp"

namespace ts1 {

// "Weights1": w(0:1000, 1:1000) first index fastest, one column (a hidden
// unit's 1,001 values) a line, values separated by a blank.
std::string weights1_text(const weights& wt);

// "Weights2": w2(0:1000, 1:2) in the same layout, two lines.
std::string weights2_text(const weights& wt);

}  // namespace ts1
