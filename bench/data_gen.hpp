// Seeded generator of a realistic benchmark data set: a weight pair whose
// first hidden unit detects a 17-residue motif, and protein-like sequences,
// some carrying copies of that motif (a few in tandem, which the repeat test
// picks up). The same seed gives the same bytes on every machine: the random
// numbers are the generator's own, no library distribution is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchdata {

// xoshiro256** seeded through splitmix64.
class rng {
public:
    explicit rng(std::uint64_t seed);
    std::uint64_t next();
    double uniform();  // [0, 1)
    double normal();   // standard normal (Box-Muller)
    int below(int n);  // 0 .. n-1

private:
    std::uint64_t s_[4];
};

// The network of the data set and the motif it responds to.
struct model {
    std::string motif;       // 17 residues read by window slots 12..28
    std::vector<double> w1;  // the 1,001,000 values of "Weights1", w(0:1000, 1:1000) first index fastest
    std::vector<double> w2;  // the 2,002 values of "Weights2", w2(0:1000, 1:2)
};

// Every value is a small normal number; the block that takes part,
// w(0..780, 1..3) and w2(0..3, 1), is shaped so that a window scores at the
// network's floor unless it resembles the motif, and the output bias is
// strongly negative.
model make_model(std::uint64_t seed);

// The model with the weights that take part scaled up, as a network trained
// to large weights has them: the hidden sums of most windows and most output
// sums reach |z| >= 88, where the exponential of a sigmoid leaves its
// ordinary range. The motif still raises unit 1's sum by far more than its
// spread, so motif windows still score high.
void saturate(model& m);

// Values written "%.6f", separated by blanks, eight to a line.
std::string weight_text(const std::vector<double>& values);

// The name field of sequence i (1-based): ">", a letter and four digits,
// ">B0001" .. ">B9999", ">C0000" ...; the record puts a blank after it.
std::string name_field(long i);

// Record generator: lengths lognormal around a median of 350 residues with a
// tail to a few thousand, amino-acid background composition, every sequence
// starting with M; about a third of the sequences carry one or two mutated
// motif copies, 3 % a tandem array of them, and 0.5 % an unknown residue X.
class sequence_source {
public:
    sequence_source(const model& m, std::uint64_t seed);
    // The residues of the next sequence.
    std::string next();

private:
    void plant(std::string& seq, std::size_t at);
    char background();

    std::string motif_;
    rng r_;
};

}  // namespace benchdata
