#include "testingshift1/weight_writer.hpp"

#include <charconv>
#include <system_error>

#include "testingshift1/params.hpp"

namespace ts1 {

namespace {

// Values `kept` of a matrix of `rows` × `cols` (the first ones, first index
// fastest), the rest 0, one column a line.
std::string matrix_text(const std::vector<float>& kept, int rows, int cols) {
    std::string text;
    text.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * 2 + kept.size() * 14);
    char buf[32];
    std::size_t i = 0;
    for (int col = 0; col < cols; ++col) {
        for (int row = 0; row < rows; ++row, ++i) {
            if (row > 0) text += ' ';
            if (i < kept.size()) {
                // Shortest round trip: the reader's nearest float is this one.
                const auto r = std::to_chars(buf, buf + sizeof buf, kept[i]);
                text.append(buf, r.ptr);
            } else {
                text += '0';
            }
        }
        text += '\n';
    }
    return text;
}

}  // namespace

std::string weights1_text(const weights& wt) { return matrix_text(wt.w, w_rows, w_cols); }

std::string weights2_text(const weights& wt) { return matrix_text(wt.w2, w2_rows, w2_cols); }

}  // namespace ts1
