// The sigmoid stage of a window scored under the four shift patterns: the
// twelve hidden outputs, the output layer and the four network outputs,
// every step the float operation of the scalar sigmoid, lane by lane.
#pragma once

#include <span>

#include "testingshift1/exp_lanes.hpp"
#include "testingshift1/network.hpp"

namespace ts1 {

// The sigmoid's steps after the exponential e = expf(-z), for one float or
// lane by lane: score_span / (1 + e) + score_low, each step rounded to float.
template <class T>
T squash(T e) {
    return score_span * (1.0f / (1.0f + e)) + score_low;
}

// The network outputs of the four patterns in lanes 0..3 of out[i], for
// the sums of each window i: each hidden sum through the sigmoid, the output
// sum w2(0)*bias + w2(1)*h1 + w2(2)*h2 + w2(3)*h3 in that order, and its
// sigmoid; the exponentials by variant v, which must be runnable. The
// results are the same for every variant.
void sigmoid_stage(exp_variant v, std::span<const pattern_sums> sums, lanes* out, const output_weights& w2);

}  // namespace ts1
