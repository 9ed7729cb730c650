// Synthetic labelled proteins for the trainer's tests: a seeded background
// of uniform residues with a few unknown ones (X), and a six-residue motif
// planted at known sites, some with a residue inserted on one side of the
// centre or both, so that only a shifted pattern reads them whole.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testingshift1/residues.hpp"
#include "testingshift1/train.hpp"

namespace train_data {

// The motif around a site c: residues c-2, c-1 (left), c (centre), c+1..c+3 (right).
inline constexpr const char* motif_left = "HW";
inline constexpr char motif_centre = 'C';
inline constexpr const char* motif_right = "GKY";

class draws {
public:
    explicit draws(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t x = (s_ += 0x9e3779b97f4a7c15ull);
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t s_;
};

struct synthetic {
    std::vector<ts1::protein> proteins;
    ts1::site_list sites{"sites.tsv", {}};
};

// Plants the motif with its centre at residue c (1-based): `left_gap` and
// `right_gap` put one random residue between the centre and that half.
inline void plant(std::string& seq, long c, bool left_gap, bool right_gap, draws& d) {
    auto at = [&](long pos) -> char& { return seq[static_cast<std::size_t>(pos - 1)]; };
    at(c) = motif_centre;
    const long left_end = left_gap ? c - 2 : c - 1;
    at(left_end) = motif_left[1];
    at(left_end - 1) = motif_left[0];
    if (left_gap) at(c - 1) = ts1::residue_letters[static_cast<std::size_t>(d.below(20))];
    const long right_start = right_gap ? c + 2 : c + 1;
    for (int i = 0; i < 3; ++i) at(right_start + i) = motif_right[i];
}

// n proteins of 120 to 420 residues named P1, P2, ...; each has up to three
// sites at least 45 residues apart, the motif planted there, every fourth
// one with a gap on a side.
inline synthetic make_synthetic(int n, std::uint64_t seed) {
    synthetic s;
    draws d(seed);
    std::size_t line = 1;
    for (int i = 1; i <= n; ++i) {
        ts1::protein p;
        p.identifier = "P" + std::to_string(i);
        p.line = line;
        const int length = 120 + d.below(301);
        for (int q = 0; q < length; ++q) {
            const bool unknown = d.below(500) == 0;
            p.residues += unknown ? 'X' : ts1::residue_letters[static_cast<std::size_t>(d.below(20))];
        }
        const int wanted = d.below(4);
        long c = 20 + d.below(30);
        for (int k = 0; k < wanted && c + 24 <= length; ++k) {
            const int kind = d.below(8);  // 0: gap left, 1: gap right, 2: both, else none
            plant(p.residues, c, kind == 0 || kind == 2, kind == 1 || kind == 2, d);
            s.sites.sites.push_back({p.identifier, c, s.sites.sites.size() + 2});
            c += 45 + d.below(80);
        }
        line += 2;
        s.proteins.push_back(std::move(p));
    }
    return s;
}

inline std::string fasta_text(const synthetic& s) {
    std::string t;
    for (const ts1::protein& p : s.proteins) t += ">" + p.identifier + " synthetic\n" + p.residues + "\n";
    return t;
}

inline std::string sites_text(const synthetic& s) {
    std::string t = "identifier\tposition\n";
    for (const ts1::site& x : s.sites.sites) t += x.identifier + "\t" + std::to_string(x.position) + "\n";
    return t;
}

// Proteins held in memory, as a source named as the tests' FASTA file.
struct vector_source : ts1::protein_list {
    explicit vector_source(const std::vector<ts1::protein>& proteins) : protein_list(proteins, "proteins.fa") {}
};

}  // namespace train_data
