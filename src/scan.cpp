#include "testingshift1/scan.hpp"

#include <array>
#include <bit>
#include <span>

#include "testingshift1/params.hpp"
#include "testingshift1/residues.hpp"

namespace ts1 {

namespace {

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
        for (std::size_t q = 1; q <= L; ++q)
            rc[q] = static_cast<unsigned char>(residue_code(static_cast<unsigned char>(seq[q - 1])));
        bad[0] = 0;
        for (std::size_t q = 0; q <= L; ++q) bad[q + 1] = bad[q] + (rc[q] == 0 ? 1 : 0);
    }
    // True when every position from..to is recognised.
    bool clean(int from, int to) const {
        return bad[static_cast<std::size_t>(to + 1)] == bad[static_cast<std::size_t>(from)];
    }
};

using slot_codes = std::array<int, nwin>;

// Adds to sum the table entries of the head slots 1..19, slot by slot in
// ascending order, for the codes rc_at_first[0..18].
inline lanes add_head_lanes(const lanes* table, lanes sum, const unsigned char* rc_at_first) {
    for (int p = 1; p <= head_slots; ++p) sum = table[window_net::entry(p, rc_at_first[p - 1])] + sum;
    return sum;
}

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
    out.best_score[k] = best;
    out.upper_shift[k] = static_cast<std::int8_t>(ushift[won]);
    out.lower_shift[k] = static_cast<std::int8_t>(lshift[won]);
}

// slot_offsets[m-1][p-1] = ipos(m, p) - 1: window k's slot p reads position k plus this.
constexpr std::array<std::array<int, nwin>, nshift> make_slot_offsets() {
    std::array<std::array<int, nwin>, nshift> t{};
    for (int m = 1; m <= nshift; ++m) {
        for (int p = 1; p <= nwin; ++p)
            t[static_cast<std::size_t>(m - 1)][static_cast<std::size_t>(p - 1)] = ipos(m, p) - 1;
    }
    return t;
}
constexpr auto slot_offsets = make_slot_offsets();

// Window k reads positions k + first_read .. k + last_read (k-1..k+39), and
// its last encoder call (pattern 4, slot 39) reads position k + last_call.
constexpr int first_read = lshift[nshift - 1];
constexpr int last_read = ipos(nshift, nwin) - 1;
constexpr int last_call = slot_offsets[nshift - 1][nwin - 1];

// The shared sums of the fast path hold for these patterns: patterns 1 and 2
// keep the head slots in place, 3 and 4 move them one left; patterns 1 and 3
// keep the slots right of the centre in place, 2 and 4 move them one right.
static_assert(lshift[0] == 0 && lshift[1] == 0 && lshift[2] == -1 && lshift[3] == -1);
static_assert(ushift[0] == 0 && ushift[1] == 1 && ushift[2] == 0 && ushift[3] == 1);

// Scores window k the general way: the codes of all 156 encoder calls in
// call order, carrying code from each call to the next, then each hidden sum
// over its slots (or densely for a unit with non-finite weights).
std::array<float, nshift> score_general(const coded_sequence& cs, const window_net& nw, int k, int& code) {
    std::array<float, nshift> sne{};
    const unsigned char* rc = cs.rc.data() + k;
    for (int m = 1; m <= nshift; ++m) {
        slot_codes codes{};
        const int* offset = slot_offsets[static_cast<std::size_t>(m - 1)].data();
        int* slot = codes.data();
        for (int p = 0; p < nwin; ++p) {
            const int c = rc[offset[p]];
            if (c != 0) code = c;
            slot[p] = code;
        }
        std::array<float, nhid> sums{};
        for (int n = 1; n <= nhid; ++n) {
            if (nw.dense(n)) {
                sums[static_cast<std::size_t>(n - 1)] = nw.dense_sum(n, codes);
                continue;
            }
            const float* t = nw.unit_table(n);
            float s = nw.bias_weight(n);
            for (int p = 1; p <= nwin; ++p) s = t[window_net::entry(p, slot[p - 1])] + s;
            sums[static_cast<std::size_t>(n - 1)] = s;
        }
        sne[static_cast<std::size_t>(m - 1)] = nw.output(sums[0], sums[1], sums[2]);
    }
    return sne;
}

}  // namespace

void scan_windows(std::string_view seq, const window_net& nw, int& code, window_scores& out) {
    const int in1 = window_count(seq.size());
    if (in1 <= 0) return;
    const auto nwindows = static_cast<std::size_t>(in1);
    if (out.best_score.size() < nwindows) {
        out.best_score.resize(nwindows);
        out.upper_shift.resize(nwindows);
        out.lower_shift.resize(nwindows);
    }
    thread_local coded_sequence cs;
    cs.assign(seq);
    const unsigned char* rc = cs.rc.data();
    const bool sparse = !nw.any_dense();

    // A window whose positions k-1..k+39 are all recognised has codes fixed by
    // its residues alone, so sums over the same positions can be shared:
    // slots 1-19 of patterns 1 and 2 of window k read positions k..k+18, and
    // so do slots 1-19 of patterns 3 and 4 of window k+1 (head[k]).
    const lanes* table = nw.lane_table();
    const lanes bias_sums = nw.bias_lanes();
    lanes head_prev{};  // slots 1-19 from position k-1
    bool have_prev = false;
    // Windows on the shared-sum path are held with their sums and their
    // sigmoids taken a block at a time; score_held(next) scores the held
    // windows, next - held .. next - 1.
    std::array<pattern_sums, sigmoid_block> held_sums;
    std::size_t held = 0;
    auto score_held = [&](int next) {
        std::array<lanes, sigmoid_block> scores;
        nw.outputs(std::span(held_sums.data(), held), scores.data());
        const std::size_t first = static_cast<std::size_t>(next - 1) - held;  // entry of the first held window
        for (std::size_t i = 0; i < held; ++i) {
            const lanes& sc = scores[i];
            keep_best({sc[0], sc[1], sc[2], sc[3]}, out, first + i);
        }
        held = 0;
    };
    for (int k = 1; k <= in1; ++k) {
        if (sparse && cs.clean(k + first_read, k + last_read)) {
            const lanes head = add_head_lanes(table, bias_sums, rc + k);
            if (!have_prev) head_prev = add_head_lanes(table, bias_sums, rc + (k - 1));
            const lanes centre = table[window_net::entry(ncen, rc[k + ncen - 1])];
            lanes s1 = centre + head;       // patterns 1 and 2 share slots 1-20
            lanes s3 = centre + head_prev;  // patterns 3 and 4 share slots 1-20
            lanes s2 = s1;
            lanes s4 = s3;
            // Slots 21-39 read positions k+20.. under patterns 1 and 3 and
            // k+21.. under patterns 2 and 4.
            for (int p = ncen + 1; p <= nwin; ++p) {
                const lanes a = table[window_net::entry(p, rc[k + p - 1])];
                const lanes b = table[window_net::entry(p, rc[k + p])];
                s1 = a + s1;
                s3 = a + s3;
                s2 = b + s2;
                s4 = b + s4;
            }
            held_sums[held++] = {s1, s2, s3, s4};
            if (held == sigmoid_block) score_held(k + 1);
            head_prev = head;
            have_prev = true;
            code = rc[k + last_call];  // the window's last call reads position k+39
        } else {
            if (held > 0) score_held(k);
            keep_best(score_general(cs, nw, k, code), out, static_cast<std::size_t>(k - 1));
            have_prev = false;
        }
    }
    if (held > 0) score_held(in1 + 1);
}

}  // namespace ts1
