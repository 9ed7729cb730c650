#include "testingShift1/scan.hpp"

#include <array>

#include "testingShift1/params.hpp"

namespace ts1 {

namespace {

using net::ncodes;

// Per-position residue codes of a sequence, position 0 (a blank) included,
// and the running count of unrecognised positions.
struct coded_sequence {
    std::vector<unsigned char> rc;  // rc[q]: code of position q, 0 when unrecognised
    std::vector<int> bad;           // bad[q]: unrecognised positions among 0..q-1

    void assign(std::string_view seq) {
        const std::size_t L = seq.size();
        rc.resize(L + 1);
        bad.resize(L + 2);
        rc[0] = 0;  // position 0 holds a blank
        for (std::size_t q = 1; q <= L; ++q) rc[q] = static_cast<unsigned char>(net::residue_code(static_cast<unsigned char>(seq[q - 1])));
        bad[0] = 0;
        for (std::size_t q = 0; q <= L; ++q) bad[q + 1] = bad[q] + (rc[q] == 0 ? 1 : 0);
    }
    // True when every position from..to is recognised.
    bool clean(int from, int to) const { return bad[static_cast<std::size_t>(to + 1)] == bad[static_cast<std::size_t>(from)]; }
};

using slot_codes = std::array<int, net::nwin>;

// Adds the table weights of slots first..last to sum, reading the codes of
// positions pos, pos+1, ... in ascending slot order.
inline float add_slots(const float* table, float sum, int first, int last, const unsigned char* rc_at_first) {
    for (int p = first; p <= last; ++p) {
        sum = table[(p - 1) * (ncodes + 1) + rc_at_first[p - first]] + sum;
    }
    return sum;
}

// Best of patterns: the first strictly greater score wins; a NaN never does.
void keep_best(const std::array<float, nshift>& sne, window_scores& out, std::size_t k) {
    float best = 0.0f;
    int u = 0;
    int l = 0;
    for (std::size_t m = 0; m < nshift; ++m) {
        if (sne[m] > best) {
            best = sne[m];
            u = ushift[m];
            l = lshift[m];
        }
    }
    out.snen[k] = best;
    out.unen[k] = u;
    out.lnen[k] = l;
}

// Scores window k the general way: the codes of all 156 encoder calls in
// call order, carrying code from each call to the next, then each hidden sum
// over its slots (or densely for a unit with non-finite weights).
std::array<float, nshift> score_general(const coded_sequence& cs, const net::window_net& nw, int k, int& code) {
    std::array<float, nshift> sne{};
    for (int m = 1; m <= nshift; ++m) {
        slot_codes codes{};
        for (int p = 1; p <= net::nwin; ++p) {
            const int c = cs.rc[static_cast<std::size_t>(ipos(m, p) + k - 1)];
            if (c != 0) code = c;
            codes[static_cast<std::size_t>(p - 1)] = code;
        }
        std::array<float, net::nhid> sums{};
        for (int n = 1; n <= net::nhid; ++n) {
            if (nw.dense(n)) {
                sums[static_cast<std::size_t>(n - 1)] = nw.dense_sum(n, codes);
                continue;
            }
            const float* t = nw.unit_table(n);
            float s = nw.bias_weight(n);
            for (int p = 1; p <= net::nwin; ++p) s = t[(p - 1) * (ncodes + 1) + codes[static_cast<std::size_t>(p - 1)]] + s;
            sums[static_cast<std::size_t>(n - 1)] = s;
        }
        sne[static_cast<std::size_t>(m - 1)] = nw.output(sums[0], sums[1], sums[2]);
    }
    return sne;
}

}  // namespace

void scan_windows(std::string_view seq, const net::window_net& nw, int& code, window_scores& out) {
    const int in1 = window_count(seq.size());
    if (in1 <= 0) return;
    const auto nwindows = static_cast<std::size_t>(in1);
    if (out.snen.size() < nwindows) {
        out.snen.resize(nwindows);
        out.unen.resize(nwindows);
        out.lnen.resize(nwindows);
    }
    thread_local coded_sequence cs;
    cs.assign(seq);
    const unsigned char* rc = cs.rc.data();
    const bool sparse = !nw.any_dense();

    // A window whose positions k-1..k+39 are all recognised has codes fixed by
    // its residues alone, so sums over the same positions can be shared:
    // slots 1-19 of patterns 1 and 2 of window k read positions k..k+18, and
    // so do slots 1-19 of patterns 3 and 4 of window k+1 (head[k]).
    std::array<float, net::nhid> head_prev{};  // slots 1-19 from position k-1
    bool have_prev = false;
    for (int k = 1; k <= in1; ++k) {
        std::array<float, nshift> sne{};
        if (sparse && cs.clean(k - 1, k + 39)) {
            std::array<float, net::nhid> head{};
            std::array<std::array<float, net::nhid>, nshift> sums{};
            for (int n = 1; n <= net::nhid; ++n) {
                const auto i = static_cast<std::size_t>(n - 1);
                const float* t = nw.unit_table(n);
                const float b = nw.bias_weight(n);
                if (!have_prev) head_prev[i] = add_slots(t, b, 1, 19, rc + (k - 1));
                head[i] = add_slots(t, b, 1, 19, rc + k);
                const float centre = t[19 * (ncodes + 1) + rc[k + 19]];
                const float p12 = centre + head[i];
                const float p34 = centre + head_prev[i];
                sums[0][i] = add_slots(t, p12, 21, 39, rc + (k + 20));
                sums[1][i] = add_slots(t, p12, 21, 39, rc + (k + 21));
                sums[2][i] = add_slots(t, p34, 21, 39, rc + (k + 20));
                sums[3][i] = add_slots(t, p34, 21, 39, rc + (k + 21));
            }
            for (std::size_t m = 0; m < nshift; ++m) sne[m] = nw.output(sums[m][0], sums[m][1], sums[m][2]);
            head_prev = head;
            have_prev = true;
            code = rc[k + 39];  // the window's last call reads position k+39
        } else {
            sne = score_general(cs, nw, k, code);
            have_prev = false;
        }
        keep_best(sne, out, static_cast<std::size_t>(k - 1));
    }
}

int code_after(std::string_view seq, int code) {
    const int in1 = window_count(seq.size());
    if (in1 <= 0) return code;
    auto code_at = [&](int q) { return q == 0 ? 0 : net::residue_code(static_cast<unsigned char>(seq[static_cast<std::size_t>(q - 1)])); };
    // Walk the calls backwards from the last one; usually it reads a
    // recognised residue at once.
    for (int k = in1; k >= 1; --k) {
        for (int m = nshift; m >= 1; --m) {
            for (int p = net::nwin; p >= 1; --p) {
                const int c = code_at(ipos(m, p) + k - 1);
                if (c != 0) return c;
            }
        }
    }
    return code;
}

}  // namespace ts1
