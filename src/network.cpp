#include "testingshift1/network.hpp"

#include <cmath>

#include "sigmoid_lanes.hpp"

namespace ts1 {

namespace {

static_assert(nhid == 3, "output() takes three units");

// Row c: the inputs of a slot whose code is c, at [1..20].
constexpr std::array<std::array<float, ncodes + 1>, ncodes + 1> make_slot_inputs() {
    std::array<std::array<float, ncodes + 1>, ncodes + 1> rows{};
    for (int c = 1; c <= ncodes; ++c) rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(c)] = 1.0f;
    return rows;
}
constexpr auto slot_inputs = make_slot_inputs();

}  // namespace

float sigmoid(float z) { return squash(::expf(-z)); }

window_net::window_net(const weights& wt, exp_path path) : variant_(checked_exp_variant(path)) {
    for (int n = 1; n <= nhid; ++n) {
        // w(q, n) for q = 0..780; q = (p-1)*20 + c for slot p and code c.
        const float* w = wt.w.data() + static_cast<std::size_t>((n - 1) * w_rows);
        auto& t = table_[unit(n)];
        t.assign(static_cast<std::size_t>(nwin * (ncodes + 1)), 0.0f);
        bool finite = true;
        for (int p = 1; p <= nwin; ++p) {
            for (int c = 1; c <= ncodes; ++c) {
                const float v = w[(p - 1) * ncodes + c];
                finite = finite && std::isfinite(v);
                t[entry(p, c)] = v;
            }
        }
        bias_[unit(n)] = w[0] * bias;
        dense_[unit(n)] = !finite;
    }
    for (int n = 0; n <= nhid; ++n) w2_[static_cast<std::size_t>(n)] = wt.W2(n, 1);
    lanes_.assign(static_cast<std::size_t>(nwin * (ncodes + 1)), lanes{0.0f, 0.0f, 0.0f, 0.0f});
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        for (std::size_t n = 0; n < static_cast<std::size_t>(nhid); ++n) lanes_[i][n] = table_[n][i];
    }
    for (std::size_t n = 0; n < static_cast<std::size_t>(nhid); ++n) bias_lanes_[n] = bias_[n];
}

bool window_net::any_dense() const {
    for (const bool d : dense_) {
        if (d) return true;
    }
    return false;
}

float window_net::dense_sum(int n, const std::array<int, nwin>& codes) const {
    // The table holds w(q, n) for q = (p-1)*20 + a at entry (p, a), and the
    // bias weight w(0, n) × 1.0: the same products in the same order as the
    // 780 inputs give.
    const float* t = table_[unit(n)].data();
    float sum = bias_[unit(n)];
    for (int p = 1; p <= nwin; ++p) {
        // The slot's 20 inputs: 1.0 at its code, 0.0 elsewhere (all 0.0 for code 0).
        const float* x = slot_inputs[static_cast<std::size_t>(codes.data()[p - 1])].data();
        const float* wp = t + entry(p, 0);
        for (int a = 1; a <= ncodes; ++a) {
            const float product = wp[a] * x[a];
            sum = product + sum;
        }
    }
    return sum;
}

void window_net::outputs(std::span<const pattern_sums> sums, lanes* scores) const {
    sigmoid_stage(variant_, sums, scores, w2_);
}

float window_net::output(float s1, float s2, float s3) const {
    const float h1 = sigmoid(s1);
    const float h2 = sigmoid(s2);
    const float h3 = sigmoid(s3);
    float sum = w2_[0] * bias;
    sum = w2_[1] * h1 + sum;
    sum = w2_[2] * h2 + sum;
    sum = w2_[3] * h3 + sum;
    return sigmoid(sum);
}

}  // namespace ts1
