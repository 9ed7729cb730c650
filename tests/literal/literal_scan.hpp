// The scan exactly as its rules read: 156 encoder calls per window in call
// order, each slot copied into the 780 inputs, the dense network evaluated
// once per pattern, the best pattern kept. The tests hold the program's
// scan to it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "literal/literal_network.hpp"
#include "testingshift1/network.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/scan.hpp"

namespace literal {

// The window and its shift patterns as the rules give them: 39 slots, the
// centre slot 20, and pattern m (1..4) shifting the slots left of the centre
// by lshift(m) and those right of it by ushift(m).
constexpr int nwin = 39;
constexpr int ncen = 20;
constexpr int nshift = 4;
constexpr int lshift[nshift + 1] = {0, 0, 0, -1, -1};  // lshift(1..4); [0] unused
constexpr int ushift[nshift + 1] = {0, 0, 1, 0, 1};    // ushift(1..4); [0] unused

// ipos(m, p): the window offset read by slot p under pattern m.
constexpr int ipos(int m, int p) {
    if (p <= ncen - 1) return p + lshift[m];
    if (p == ncen) return ncen;
    return p + ushift[m];
}

inline void scan_windows(std::string_view seq, const ts1::weights& wt, int& code, ts1::window_scores& out) {
    const int in1 = static_cast<int>(seq.size()) - nwin;
    if (in1 <= 0) return;
    // The rules' names: snen the best scores, unen and lnen the shifts.
    std::vector<float>& snen = out.best_score;
    std::vector<std::int8_t>& unen = out.upper_shift;
    std::vector<std::int8_t>& lnen = out.lower_shift;
    if (snen.size() < static_cast<std::size_t>(in1)) {
        snen.resize(static_cast<std::size_t>(in1));
        unen.resize(static_cast<std::size_t>(in1));
        lnen.resize(static_cast<std::size_t>(in1));
    }
    onehot vec{};
    input x{};
    for (int k = 1; k <= in1; ++k) {
        float sne[nshift];
        for (int m = 1; m <= nshift; ++m) {
            for (int p = 1; p <= nwin; ++p) {
                const int q = ipos(m, p) + k - 1;
                const char ch = q == 0 ? ' ' : seq[static_cast<std::size_t>(q - 1)];
                codir1(ch, vec, code);
                fill_slot(x, p, vec);
            }
            sne[m - 1] = eval_network(x, wt);
        }
        const auto i = static_cast<std::size_t>(k - 1);
        snen[i] = 0.0f;
        unen[i] = 0;
        lnen[i] = 0;
        for (int m = 1; m <= nshift; ++m) {
            if (sne[m - 1] > snen[i]) {
                snen[i] = sne[m - 1];
                unen[i] = static_cast<std::int8_t>(ushift[m]);
                lnen[i] = static_cast<std::int8_t>(lshift[m]);
            }
        }
    }
}

}  // namespace literal
