#include "testingShift1/scan.hpp"

#include <array>
#include <bit>
#include <span>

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

// Adds to sum the table entries of slots first..first+18, slot by slot in
// ascending order, for the codes rc_at_first[0..18].
inline net::lanes add_slot_lanes(const net::lanes* table, net::lanes sum, int first, const unsigned char* rc_at_first) {
    for (int i = 0; i < 19; ++i) sum = table[(first - 1 + i) * (ncodes + 1) + rc_at_first[i]] + sum;
    return sum;
}

// Windows whose sigmoids are taken together.
constexpr std::size_t fast_block = 16;

// Best of patterns: the first strictly greater score wins; a NaN never does.
// Which pattern wins is as good as random, so it is found without branches:
// the best score is the largest one above 0.0, and the pattern that set it
// is the first whose score equals it (pattern 1, shifts 0 and 0, when none
// is above 0.0).
inline void keep_best(const std::array<float, nshift>& sne, window_scores& out, std::size_t k) {
    float best = 0.0f;
    for (std::size_t m = 0; m < nshift; ++m) best = sne[m] > best ? sne[m] : best;
    unsigned equal = best > 0.0f ? 0u : 1u;
    for (std::size_t m = 0; m < nshift; ++m) equal |= static_cast<unsigned>(sne[m] == best) << m;
    const auto won = static_cast<std::size_t>(std::countr_zero(equal));
    out.snen[k] = best;
    out.unen[k] = ushift[won];
    out.lnen[k] = lshift[won];
}

// slot_offsets[m-1][p-1] = ipos(m, p) - 1: window k's slot p reads position k plus this.
constexpr std::array<std::array<int, net::nwin>, nshift> make_slot_offsets() {
    std::array<std::array<int, net::nwin>, nshift> t{};
    for (int m = 1; m <= nshift; ++m) {
        for (int p = 1; p <= net::nwin; ++p) t[static_cast<std::size_t>(m - 1)][static_cast<std::size_t>(p - 1)] = ipos(m, p) - 1;
    }
    return t;
}
constexpr auto slot_offsets = make_slot_offsets();

// Scores window k the general way: the codes of all 156 encoder calls in
// call order, carrying code from each call to the next, then each hidden sum
// over its slots (or densely for a unit with non-finite weights).
std::array<float, nshift> score_general(const coded_sequence& cs, const net::window_net& nw, int k, int& code) {
    std::array<float, nshift> sne{};
    const unsigned char* rc = cs.rc.data() + k;
    for (int m = 1; m <= nshift; ++m) {
        slot_codes codes{};
        const int* offset = slot_offsets[static_cast<std::size_t>(m - 1)].data();
        int* slot = codes.data();
        for (int p = 0; p < net::nwin; ++p) {
            const int c = rc[offset[p]];
            if (c != 0) code = c;
            slot[p] = code;
        }
        std::array<float, net::nhid> sums{};
        for (int n = 1; n <= net::nhid; ++n) {
            if (nw.dense(n)) {
                sums[static_cast<std::size_t>(n - 1)] = nw.dense_sum(n, codes);
                continue;
            }
            const float* t = nw.unit_table(n);
            float s = nw.bias_weight(n);
            for (int p = 0; p < net::nwin; ++p) s = t[p * (ncodes + 1) + slot[p]] + s;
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
    const net::lanes* table = nw.lane_table();
    const net::lanes bias = nw.bias_lanes();
    net::lanes head_prev{};  // slots 1-19 from position k-1
    bool have_prev = false;
    // Windows on the shared-sum path are held with their sums and their
    // sigmoids taken a block at a time; score_held(next) scores the held
    // windows, next - held .. next - 1.
    std::array<std::array<net::lanes, nshift>, fast_block> held_sums;
    std::size_t held = 0;
    auto score_held = [&](int next) {
        std::array<net::lanes, fast_block> scores;
        nw.outputs(std::span(held_sums.data(), held), scores.data());
        const std::size_t first = static_cast<std::size_t>(next - 1) - held;  // entry of the first held window
        for (std::size_t i = 0; i < held; ++i) {
            const net::lanes& sc = scores[i];
            keep_best({sc[0], sc[1], sc[2], sc[3]}, out, first + i);
        }
        held = 0;
    };
    for (int k = 1; k <= in1; ++k) {
        if (sparse && cs.clean(k - 1, k + 39)) {
            const net::lanes head = add_slot_lanes(table, bias, 1, rc + k);
            if (!have_prev) head_prev = add_slot_lanes(table, bias, 1, rc + (k - 1));
            const net::lanes centre = table[19 * (ncodes + 1) + rc[k + 19]];
            net::lanes s1 = centre + head;       // patterns 1 and 2 share slots 1-20
            net::lanes s3 = centre + head_prev;  // patterns 3 and 4 share slots 1-20
            net::lanes s2 = s1;
            net::lanes s4 = s3;
            // Slots 21-39 read positions k+20.. under patterns 1 and 3 and
            // k+21.. under patterns 2 and 4.
            for (int p = 21; p <= net::nwin; ++p) {
                const net::lanes a = table[(p - 1) * (ncodes + 1) + rc[k + p - 1]];
                const net::lanes b = table[(p - 1) * (ncodes + 1) + rc[k + p]];
                s1 = a + s1;
                s3 = a + s3;
                s2 = b + s2;
                s4 = b + s4;
            }
            held_sums[held++] = {s1, s2, s3, s4};
            if (held == fast_block) score_held(k + 1);
            head_prev = head;
            have_prev = true;
            code = rc[k + 39];  // the window's last call reads position k+39
        } else {
            if (held > 0) score_held(k);
            keep_best(score_general(cs, nw, k, code), out, static_cast<std::size_t>(k - 1));
            have_prev = false;
        }
    }
    if (held > 0) score_held(in1 + 1);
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
