// The encoder and the network exactly as their rules read: one-hot vectors,
// 780 inputs, every product formed and added in order. The program never
// calls these; the literal scan, the tests and the benchmarks compare the
// program's fast paths with them.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "testingshift1/network.hpp"
#include "testingshift1/params.hpp"

namespace literal {

using ts1::ncodes;
using ts1::ninput;

// vec(1..20) is held at vec[0..19].
using onehot = std::array<int, ncodes>;

// The 780 network inputs x(1..780) at x[0..779].
using input = std::array<float, ninput>;

// The residue table: row c (1..20) holds code c's letter and its lower
// case, the 20 standard amino-acid letters in alphabetical order.
struct residue_row {
    char letter;
    char lower;
};
inline constexpr residue_row residue_table[ncodes] = {
    {'A', 'a'}, {'C', 'c'}, {'D', 'd'}, {'E', 'e'}, {'F', 'f'}, {'G', 'g'}, {'H', 'h'}, {'I', 'i'}, {'K', 'k'}, {'L', 'l'},
    {'M', 'm'}, {'N', 'n'}, {'P', 'p'}, {'Q', 'q'}, {'R', 'r'}, {'S', 's'}, {'T', 't'}, {'V', 'v'}, {'W', 'w'}, {'Y', 'y'},
};

// Residue code of ch: ch compared with every row of the residue table, in
// table order, its letter or its lower case (exact byte equality); 0 when
// no row matches.
inline int letter_code(char ch) {
    int code = 0;
    for (int row = 1; row <= ncodes; ++row) {
        const residue_row& r = residue_table[row - 1];
        if (ch == r.letter || ch == r.lower) code = row;
    }
    return code;
}

// Encodes ch: a recognised letter sets code to its own code; any other
// character leaves code as it was. vec gets a single 1 at code, or stays all
// zeros while code is still 0 (nothing recognised yet in the run).
inline void codir1(char ch, onehot& vec, int& code) {
    vec.fill(0);
    const int c = letter_code(ch);
    if (c != 0) code = c;
    if (code >= 1 && code <= ncodes) vec[static_cast<std::size_t>(code - 1)] = 1;
}

// Code to letter: ch becomes the upper-case letter of code 1..20 and vec its
// one-hot vector; for any other code ch is unchanged and vec all zeros.
inline void codir2(char& ch, onehot& vec, int code) {
    vec.fill(0);
    if (code < 1 || code > ncodes) return;
    ch = residue_table[code - 1].letter;
    vec[static_cast<std::size_t>(code - 1)] = 1;
}

// Sets x((p-1)*20 + a) to vec(a) as a real, a = 1..20, for slot p (1..39).
inline void fill_slot(input& x, int p, const onehot& vec) {
    const auto base = static_cast<std::size_t>((p - 1) * ncodes);
    for (std::size_t a = 0; a < static_cast<std::size_t>(ncodes); ++a) x[base + a] = static_cast<float>(vec[a]);
}

// 0.8 / (1 + expf(-z)) + 0.1, step by step.
inline float sigmoid(float z) {
    const float e = ::expf(-z);
    const float s = 1.0f + e;
    const float t = 1.0f / s;
    const float u = 0.8f * t;
    return u + 0.1f;
}

// The weights as the files lay them out, first index fastest: "Weights1"
// holds w(0:1000, 1:1000) and "Weights2" w2(0:1000, 1:2), of which the
// program keeps the leading values that take part. Looked up here by the
// files' own shape, not through the program's accessors, so that a fault in
// those shows as a difference.
inline constexpr int file_rows = 1001;
inline float w_of(const ts1::weights& wt, int q, int n) {
    return wt.w.at(static_cast<std::size_t>((n - 1) * file_rows + q));
}
inline float w2_of(const ts1::weights& wt, int n, int o) {
    return wt.w2.at(static_cast<std::size_t>((o - 1) * file_rows + n));
}

// 1.0 when z > 0, else 0.0.
inline float binar(float z) { return z > 0.0f ? 1.0f : 0.0f; }

// The network output for input x: every one of the 780 products of each
// hidden unit is formed and added in ascending order, each rounded to float.
inline float eval_network(const input& x, const ts1::weights& wt) {
    std::array<float, ts1::nhid> hid{};
    for (int n = 1; n <= ts1::nhid; ++n) {
        float sum = w_of(wt, 0, n) * ts1::bias;
        for (int q = 1; q <= ninput; ++q) {
            const float product = w_of(wt, q, n) * x[static_cast<std::size_t>(q - 1)];
            sum = product + sum;
        }
        hid[static_cast<std::size_t>(n - 1)] = sigmoid(sum);
    }
    std::array<float, ts1::nout> out{};
    for (int o = 1; o <= ts1::nout; ++o) {
        float sum = w2_of(wt, 0, o) * ts1::bias;
        for (int n = 1; n <= ts1::nhid; ++n) {
            const float product = w2_of(wt, n, o) * hid[static_cast<std::size_t>(n - 1)];
            sum = product + sum;
        }
        out[static_cast<std::size_t>(o - 1)] = sigmoid(sum);
    }
    return out[ts1::nout - 1];
}

}  // namespace literal
