/*
 * Turns residue letters into codes through a 256-entry table built at compile time, and finds the
 * code a scan would leave behind without scoring a window. code_after goes through the scan's
 * encoder calls in reverse and stops at the first recognised residue.
 */
#include "testingshift1/residues.hpp"

#include <array>
#include <cstddef>

#include "testingshift1/params.hpp"

namespace ts1 {

namespace {

constexpr std::array<unsigned char, 256> make_code_table() {
    std::array<unsigned char, 256> t{};
    for (std::size_t i = 0; i < residue_letters.size(); ++i) {
        const auto upper = static_cast<unsigned char>(residue_letters[i]);
        t[upper] = static_cast<unsigned char>(i + 1);
        // Lower case shares the upper-case code; codes start at 1 because 0 is left to mean
        // unrecognised.
        t[upper + ('a' - 'A')] = static_cast<unsigned char>(i + 1);
    }
    return t;
}

constexpr std::array<unsigned char, 256> code_table = make_code_table();
static_assert(residue_letters.size() == ncodes);

}  // namespace

int residue_code(unsigned char ch) { return code_table[ch]; }

int code_after(std::string_view seq, int code) {
    const int in1 = window_count(seq.size());
    if (in1 <= 0) return code;
    auto code_at = [&](int q) {
        // Position 0 is the blank before the first residue and has no byte in seq.
        return q == 0 ? 0 : residue_code(static_cast<unsigned char>(seq[static_cast<std::size_t>(q - 1)]));
    };
    // Walk the calls backwards from the last one; usually it reads a
    // recognised residue at once.
    for (int k = in1; k >= 1; --k) {
        for (int m = nshift; m >= 1; --m) {
            for (int p = nwin; p >= 1; --p) {
                const int c = code_at(ipos(m, p) + k - 1);
                if (c != 0) return c;
            }
        }
    }
    return code;
}

}  // namespace ts1
