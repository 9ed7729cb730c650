// The window network: residue encoder, weight files, and the evaluation of
// one 39-slot window.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "exp_lanes.hpp"
#include "file_io.hpp"

namespace net {

constexpr int nwin = 39;              // slots per window
constexpr int ncodes = 20;            // residue codes 1..20
constexpr int ninput = nwin * ncodes;  // 780 network inputs
constexpr int nhid = 3;               // hidden units evaluated
constexpr int nout = 1;               // output units evaluated
constexpr float bias = 1.0f;          // the bias input
constexpr int w_rows = 1001;          // w(0:1000, 1:1000)
constexpr int w_cols = 1000;
constexpr int w2_rows = 1001;         // w2(0:1000, 1:2)
constexpr int w2_cols = 2;
constexpr long w_values = long{w_rows} * w_cols;    // 1,001,000 values in "Weights1"
constexpr long w2_values = long{w2_rows} * w2_cols;  // 2,002 values in "Weights2"
// The values that take part: w(0..780, 1..3) and w2(0..3, 1), held with the
// values between them, are the first 2,783 of "Weights1" and 4 of "Weights2".
constexpr long w_kept = long{w_rows} * (nhid - 1) + ninput + 1;
constexpr long w2_kept = nhid + 1;

// vec(1..20) is held at vec[0..19].
using onehot = std::array<int, ncodes>;

// Residue code 1..20 of a character, or 0 when it is not one of the 20
// amino-acid letters (upper or lower case).
int residue_code(unsigned char ch);

// Encodes ch: a recognised letter sets code to its own code; any other
// character leaves code as it was. vec gets a single 1 at code, or stays all
// zeros while code is still 0 (nothing recognised yet in the run).
void codir1(char ch, onehot& vec, int& code);

// Code to letter: ch becomes the upper-case letter of code 1..20 and vec its
// one-hot vector; for any other code ch is unchanged and vec all zeros.
void codir2(char& ch, onehot& vec, int code);

// The weights that take part, first index fastest: w(q, n) is
// w[(n-1)*1001 + q] and w2(n, 1) is w2[n]. The rest of both files is read
// (every value must be a number) but never used, so it is not kept.
struct weights {
    std::vector<float> w;   // the first w_kept values of "Weights1", input-to-hidden
    std::vector<float> w2;  // the first w2_kept values of "Weights2", hidden-to-output

    float W(int q, int n) const { return w[static_cast<std::size_t>((n - 1) * w_rows + q)]; }
    float W2(int n, int o) const { return w2[static_cast<std::size_t>((o - 1) * w2_rows + n)]; }
};

// Opens "Weights1" and then "Weights2" in dir, then reads all of w and then
// all of w2, parsing with up to `threads` threads. Throws file_error naming
// the file and the 1-based number of a value that is missing, empty or not a
// number.
weights load_weights(const std::filesystem::path& dir, int threads = 1);

// Bytes a weight file is read in at a time.
constexpr std::size_t weight_block = std::size_t{2} << 20;

// Reads the first count values of an open weight file and returns the first
// `keep` of them; the others are checked to be numbers (on up to `threads`
// threads) and dropped. Throws file_error naming the file and the value that
// is missing, empty or not a number; what follows value count is never
// looked at. The file is read `block` bytes at a time; an item longer than
// that is followed to its end without being held whole.
std::vector<float> read_weight_values(input_file& file, long count, long keep, int threads = 1,
                                      std::size_t block = weight_block);

// One weight item converted to the nearest float, or false when the item is
// not in one of the accepted notations: an optional sign, digits with an
// optional point, an optional exponent with e, E, d or D; or inf, infinity,
// nan in any case.
bool parse_weight(std::string_view item, float& value);

// The 780 network inputs x(1..780) at x[0..779].
using input = std::array<float, ninput>;

// Sets x((p-1)*20 + a) to vec(a) as a real, a = 1..20, for slot p (1..39).
void fill_slot(input& x, int p, const onehot& vec);

// The network output for input x: every one of the 780 products of each
// hidden unit is formed and added in ascending order, each rounded to float.
float eval_network(const input& x, const weights& wt);

// 0.8 / (1 + expf(-z)) + 0.1, each step rounded to float.
float sigmoid(float z);

// 1.0 when z > 0, else 0.0.
float binar(float z);

// The used weights in the layout the scan reads: for each hidden unit a table
// indexed by slot and residue code, so that a window's hidden sum is its bias
// weight plus one weight per slot.
//
// A slot's inputs hold a single 1.0 (or none while no residue has been
// recognised), so of its 20 products one is the weight itself (w × 1.0 is
// exact) and the others are signed zeros. Adding a signed zero to a non-zero
// sum leaves it unchanged, and a zero sum of either sign gives the same
// sigmoid, so adding only the selected weights in ascending slot order gives
// the same hidden outputs bit for bit. That holds for finite weights only:
// inf × 0.0 is not a number, so a unit with any infinite or NaN weight in its
// used block is marked dense and evaluated with all 780 products.
// Four floats operated on lane by lane: the three hidden units side by side
// (the fourth lane is unused). Each lane sees exactly the operations, in the
// order, that a single float would, so the results are the same bit for bit.
typedef float lanes __attribute__((vector_size(16)));

class window_net {
public:
    // The sigmoid stage of outputs() takes its exponentials by the variant
    // that checked_exp_variant(path) gives.
    explicit window_net(const weights& wt, exp_path path = exp_path::automatic);

    // Table entry of slot p (1..39) and code c (0..20); code 0 adds +0.0.
    float slot_weight(int n, int p, int c) const {
        return table_[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>((p - 1) * (ncodes + 1) + c)];
    }
    const float* unit_table(int n) const { return table_[static_cast<std::size_t>(n - 1)].data(); }
    float bias_weight(int n) const { return bias_[static_cast<std::size_t>(n - 1)]; }
    bool dense(int n) const { return dense_[static_cast<std::size_t>(n - 1)]; }
    bool any_dense() const { return dense_[0] || dense_[1] || dense_[2]; }

    // Hidden sum of unit n over all 780 products for the slot codes given
    // (codes[p-1] is the code of slot p, 0 for no input).
    float dense_sum(int n, const std::array<int, nwin>& codes) const;

    // Output of the network from the three hidden sums.
    float output(float s1, float s2, float s3) const;

    // The table entries of slot p and code c for the three units at once,
    // and the three bias weights: for windows evaluated with units in lanes.
    const lanes* lane_table() const { return lanes_.data(); }
    lanes bias_lanes() const { return bias_lanes_; }
    // The outputs for four sets of hidden sums at once (one per shift
    // pattern), in lanes 0..3; the exponentials are independent calls that
    // the processor can overlap.
    lanes outputs(const std::array<lanes, 4>& sums) const;
    // The same for several windows at once: scores[i] from sums[i]. Faster
    // per window than one at a time where the exponentials are in lanes.
    void outputs(std::span<const std::array<lanes, 4>> sums, lanes* scores) const;
    // How outputs() computes its exponentials.
    exp_variant variant() const { return variant_; }

private:
    const weights& wt_;
    std::array<std::vector<float>, nhid> table_;
    std::array<float, nhid> bias_{};
    std::array<bool, nhid> dense_{};
    std::array<float, nhid + 1> w2_{};  // w2(0..3, 1)
    std::vector<lanes> lanes_;           // entry (p-1)*21 + c: units 1..3 in lanes 0..2
    lanes bias_lanes_{};
    exp_variant variant_;
};

}  // namespace net
