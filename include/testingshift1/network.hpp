// The window network: the used weights laid out for scoring a window, and
// the network's output from a window's hidden sums.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "testingshift1/exp_lanes.hpp"
#include "testingshift1/params.hpp"

namespace ts1 {

// The weights that take part, first index fastest: w(q, n) is
// w[(n-1)*1001 + q] and w2(n, 1) is w2[n]. The rest of both files is read
// (every value must be a number) but never used, so it is not kept.
struct weights {
    std::vector<float> w;   // the first w_kept values of "Weights1", input-to-hidden
    std::vector<float> w2;  // the first w2_kept values of "Weights2", hidden-to-output

    float W(int q, int n) const { return w[static_cast<std::size_t>((n - 1) * w_rows + q)]; }
    float W2(int n, int o) const { return w2[static_cast<std::size_t>((o - 1) * w2_rows + n)]; }
};

// Four floats operated on lane by lane. Each lane sees exactly the
// operations, in the order, that a single float would, so the results are
// the same bit for bit.
typedef float lanes __attribute__((vector_size(16)));

// The hidden units of a window sit side by side in the lanes (the last lane
// unused), and the four shift patterns' outputs are evaluated together.
static_assert(nhid < 4, "the hidden units of a window are evaluated in the lanes of one vector");
static_assert(nshift == 4, "the shift patterns' outputs are evaluated in the lanes of one vector");
static_assert(nout == 1, "one output unit is evaluated");

// Hidden sums of a window under the shift patterns, one set per pattern with
// units 1..3 in lanes 0..2 (lane 3 unused).
using pattern_sums = std::array<lanes, nshift>;

// The output weights w2(0..3, 1).
using output_weights = std::array<float, nhid + 1>;

// score_span / (1 + expf(-z)) + score_low, each step rounded to float.
float sigmoid(float z);

// The used weights in the layout the scan reads: for each hidden unit a table
// indexed by slot and residue code, so that a window's hidden sum is its bias
// weight plus one weight per slot. The network owns these floats: it does not
// refer to the weights it was built from.
//
// A slot's inputs hold a single 1.0 (or none while no residue has been
// recognised), so of its 20 products one is the weight itself (w × 1.0 is
// exact) and the others are signed zeros. Adding a signed zero to a non-zero
// sum leaves it unchanged, and a zero sum of either sign gives the same
// sigmoid, so adding only the selected weights in ascending slot order gives
// the same hidden outputs bit for bit. That holds for finite weights only:
// inf × 0.0 is not a number, so a unit with any infinite or NaN weight in its
// used block is marked dense and evaluated with all 780 products.
class window_net {
public:
    // The sigmoids of outputs() take their exponentials by the variant that
    // checked_exp_variant(path) gives; the outputs are the same either way.
    explicit window_net(const weights& wt, exp_path path = exp_path::automatic);

    // Table entry of slot p (1..39) and code c (0..20); code 0 adds +0.0.
    float slot_weight(int n, int p, int c) const { return table_[unit(n)][entry(p, c)]; }
    const float* unit_table(int n) const { return table_[unit(n)].data(); }
    float bias_weight(int n) const { return bias_[unit(n)]; }
    bool dense(int n) const { return dense_[unit(n)]; }
    bool any_dense() const;

    // Hidden sum of unit n over all 780 products for the slot codes given
    // (codes[p-1] is the code of slot p, 0 for no input).
    float dense_sum(int n, const std::array<int, nwin>& codes) const;

    // Output of the network from the three hidden sums.
    float output(float s1, float s2, float s3) const;

    // The table entries of slot p and code c for the three units at once,
    // and the three bias weights: for windows evaluated with units in lanes.
    const lanes* lane_table() const { return lanes_.data(); }
    lanes bias_lanes() const { return bias_lanes_; }
    // The outputs of several windows, each from four sets of hidden sums
    // (one per shift pattern): scores[i] from sums[i], patterns in lanes
    // 0..3. Faster per window than one at a time where the exponentials are
    // in lanes.
    void outputs(std::span<const pattern_sums> sums, lanes* scores) const;
    // How outputs() computes its exponentials.
    exp_variant variant() const { return variant_; }

    // Index of slot p (1..39) and code c (0..20) in a unit's table.
    static constexpr std::size_t entry(int p, int c) { return static_cast<std::size_t>((p - 1) * (ncodes + 1) + c); }

private:
    static constexpr std::size_t unit(int n) { return static_cast<std::size_t>(n - 1); }

    std::array<std::vector<float>, nhid> table_;
    std::array<float, nhid> bias_{};
    std::array<bool, nhid> dense_{};
    output_weights w2_{};
    std::vector<lanes> lanes_;  // entry (p-1)*21 + c: units 1..3 in lanes 0..2
    lanes bias_lanes_{};
    exp_variant variant_;
};

}  // namespace ts1
