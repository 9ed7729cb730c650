#include "data_gen.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace benchdata {

namespace {

constexpr std::string_view letters = "ACDEFGHIKLMNPQRSTVWY";  // residue codes 1..20
// Background frequencies (percent) of the 20 residues in protein databases, in code order.
constexpr std::array<double, 20> frequency = {8.25, 1.37, 5.45, 6.75, 3.86, 7.07, 2.27, 5.96, 5.84, 9.66,
                                              2.42, 4.06, 4.70, 3.93, 5.53, 6.56, 5.34, 6.87, 1.08, 2.92};

constexpr int rows = 1001;  // rows 0..1000 of w and w2
constexpr int motif_length = 17;
constexpr int motif_first_slot = 12;  // the motif lies over slots 12..28 of a window
constexpr double slot_sd = 0.12;      // spread of the per-slot weights of the units that take part
constexpr double motif_boost = 0.55;  // added to the weight of the motif residue of each motif slot
constexpr double unit1_bias = -4.0;   // keeps a window without the motif well below a hit
constexpr double out_bias = -16.0;    // w2(0, 1)
constexpr std::array<double, 3> out_weight = {18.0, 0.7, -0.5};  // w2(1..3, 1)
constexpr double unused_sd = 0.1;                                // spread of every value that does not take part
constexpr double saturated_hidden = 30.0;                        // factor of w(0..780, 1..3) in a saturated model
constexpr double saturated_output = 8.0;                         // factor of w2(0..3, 1) in a saturated model

constexpr double median_length = 350.0;
constexpr double length_sigma = 0.6;  // of the log length: 99.9 % of the lengths below ~2200
constexpr int min_length = 12;
constexpr int max_length = 4993;     // what a record with ">" in column 1 can hold
constexpr double keep_motif = 0.75;  // chance that a planted motif residue is kept

std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::size_t w_index(int q, int n) { return static_cast<std::size_t>((n - 1) * rows + q); }

int code_of(char c) { return static_cast<int>(letters.find(c)) + 1; }

}  // namespace

rng::rng(std::uint64_t seed) {
    for (auto& s : s_) s = splitmix(seed);
}

std::uint64_t rng::next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

double rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double rng::normal() {
    // 1 - uniform() lies in (0, 1], so the logarithm is finite.
    const double u = 1.0 - uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.14159265358979323846 * v);
}

int rng::below(int n) { return static_cast<int>(uniform() * n); }

model make_model(std::uint64_t seed) {
    rng r(seed);
    model m;
    m.w1.resize(static_cast<std::size_t>(rows) * 1000);
    m.w2.resize(static_cast<std::size_t>(rows) * 2);
    for (auto& v : m.w1) v = unused_sd * r.normal();
    for (auto& v : m.w2) v = 5 * unused_sd * r.normal();

    // The motif: residues drawn like the background, so that a random window
    // matches a motif slot about as often as any residue.
    sequence_source draw(m, seed ^ 0x6D6F74696Full);
    std::string s;
    while (s.size() <= static_cast<std::size_t>(motif_length)) s = draw.next();
    m.motif = s.substr(1, motif_length);

    for (int n = 1; n <= 3; ++n) {
        m.w1[w_index(0, n)] = n == 1 ? unit1_bias : 0.3 * r.normal();
        for (int q = 1; q <= 780; ++q) m.w1[w_index(q, n)] = slot_sd * r.normal();
    }
    for (int j = 0; j < motif_length; ++j) {
        const int slot = motif_first_slot + j;
        m.w1[w_index((slot - 1) * 20 + code_of(m.motif[static_cast<std::size_t>(j)]), 1)] += motif_boost;
    }
    m.w2[0] = out_bias;
    for (int n = 1; n <= 3; ++n) m.w2[static_cast<std::size_t>(n)] = out_weight[static_cast<std::size_t>(n - 1)];
    return m;
}

void saturate(model& m) {
    for (int n = 1; n <= 3; ++n) {
        for (int q = 0; q <= 780; ++q) m.w1[w_index(q, n)] *= saturated_hidden;
    }
    for (int n = 0; n <= 3; ++n) m.w2[static_cast<std::size_t>(n)] *= saturated_output;
}

std::string weight_text(const std::vector<double>& values) {
    std::string text;
    text.reserve(values.size() * 11);
    char buf[64];
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto res = std::to_chars(buf, buf + sizeof buf, values[i], std::chars_format::fixed, 6);
        text.append(buf, res.ptr);
        text += (i % 8 == 7 || i + 1 == values.size()) ? '\n' : ' ';
    }
    return text;
}

std::string name_field(long i) {
    std::string s = ">";
    s += static_cast<char>('B' + i / 10000);
    const long d = i % 10000;
    s += static_cast<char>('0' + d / 1000);
    s += static_cast<char>('0' + d / 100 % 10);
    s += static_cast<char>('0' + d / 10 % 10);
    s += static_cast<char>('0' + d % 10);
    return s;
}

sequence_source::sequence_source(const model& m, std::uint64_t seed) : motif_(m.motif), r_(seed) {}

char sequence_source::background() {
    double u = r_.uniform() * 100.0;
    for (std::size_t c = 0; c < letters.size(); ++c) {
        if (u < frequency[c]) return letters[c];
        u -= frequency[c];
    }
    return 'L';  // the frequencies add up to slightly less than 100
}

void sequence_source::plant(std::string& seq, std::size_t at) {
    for (std::size_t j = 0; j < motif_.size() && at + j < seq.size(); ++j) {
        if (r_.uniform() < keep_motif) seq[at + j] = motif_[j];
    }
}

std::string sequence_source::next() {
    const double l = std::exp(std::log(median_length) + length_sigma * r_.normal());
    const auto L = static_cast<std::size_t>(std::clamp(static_cast<int>(std::lround(l)), min_length, max_length));
    std::string seq(L, ' ');
    seq[0] = 'M';
    for (std::size_t p = 1; p < L; ++p) seq[p] = background();

    const double kind = r_.uniform();
    if (motif_.empty() || L < 60) {
        // Short sequences and the draw of the motif itself stay plain.
    } else if (kind < 0.03) {
        // A tandem array: copies at a regular spacing, each a little off.
        const int spacing = 20 + r_.below(40);
        int copies = 3 + r_.below(6);
        const auto span = static_cast<std::size_t>(copies * spacing + static_cast<int>(motif_.size()));
        if (span + 4 > L) copies = static_cast<int>((L - motif_.size() - 4) / static_cast<std::size_t>(spacing));
        const std::size_t start = 2 + static_cast<std::size_t>(r_.below(static_cast<int>(L - std::min(L, span)) + 1));
        for (int c = 0; c < copies; ++c) {
            const std::size_t at = start + static_cast<std::size_t>(c * spacing + r_.below(3));
            if (at + motif_.size() <= L) plant(seq, at);
        }
    } else if (kind < 0.38) {
        const int copies = 1 + r_.below(2);
        for (int c = 0; c < copies; ++c)
            plant(seq, 1 + static_cast<std::size_t>(r_.below(static_cast<int>(L - motif_.size()))));
    }
    if (r_.uniform() < 0.005) seq[static_cast<std::size_t>(r_.below(static_cast<int>(L)))] = 'X';
    return seq;
}

}  // namespace benchdata
