// Writes the three output files of a made-up run, line by line in their
// layouts, for the tests and for the large-run generator. Scores are given in
// ten-thousandths so that every rounding is decided on exact integers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace report_html_test {

struct window_score {
    int score = 1000;  // ten-thousandths: 1000 is 0.1000, the network's lowest output
    int lower = 0;     // shifts of the pattern that gave it
    int upper = 0;
};

struct sequence_input {
    std::string name;      // exactly 6 bytes
    std::string residues;  // one byte per residue, no blank
    // Windows by residue (19 .. length-21); windows not given score 0.1000
    // with shifts 0 and 0.
    std::map<int, window_score> windows;
};

inline std::string right(const std::string& s, int w) {
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}
inline std::string int_field(long long v, int w) { return right(std::to_string(v), w); }

// v / 10^from_decimals rounded half-even to `decimals` decimals, in a field of
// width w (integer part 0 dropped when no column is spare).
inline std::string fixed_field(long long v, int from_decimals, int decimals, int w) {
    long long div = 1;
    for (int i = decimals; i < from_decimals; ++i) div *= 10;
    long long q = v / div;
    const long long r = v % div;
    if (2 * r > div || (2 * r == div && q % 2 == 1)) ++q;
    long long scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    std::string frac = std::to_string(q % scale);
    frac.insert(0, static_cast<std::size_t>(decimals) - frac.size(), '0');
    std::string body = std::to_string(q / scale) + "." + frac;
    if (static_cast<int>(body.size()) > w && body.starts_with("0.")) body.erase(0, 1);
    return right(body, w);
}

class run_builder {
public:
    static constexpr int threshold = 1010;  // a window scoring 0.1010 or more is a hit

    void add(const sequence_input& s) {
        ++count_;
        const int length = static_cast<int>(s.residues.size());
        const int windows = length - 39;
        std::vector<int> pos;
        std::vector<int> score;
        long long sum = 0;
        std::vector<window_score> at(static_cast<std::size_t>(length) + 1);
        for (int k = 1; k <= windows; ++k) {
            const int p = k + 18;
            const auto it = s.windows.find(p);
            at[static_cast<std::size_t>(p)] = it == s.windows.end() ? window_score{} : it->second;
            const int v = at[static_cast<std::size_t>(p)].score;
            if (v >= threshold) {
                pos.push_back(p);
                score.push_back(v);
                sum += v;
            }
        }
        bool repeat = false;
        int idist = 0, ipos0 = 0;
        for (std::size_t j = 2; j < pos.size() && !repeat; ++j) {
            const int g1 = pos[j - 1] - pos[j - 2], g2 = pos[j] - pos[j - 1];
            if (g1 > 14 && std::abs(g2 - g1) <= 13) repeat = true, idist = g1, ipos0 = pos[j - 2];
        }
        const int nhit = static_cast<int>(pos.size());
        if (nhit >= 1) ++nz_;
        if (repeat) ++nrep_;

        tempor += " " + int_field(count_, 7) + " " + s.name + int_field(length, 7) + int_field(nhit, 7) +
                  fixed_field(sum, 4, 3, 9) + int_field(nrep_, 7) + int_field(nz_, 7) + "\n";

        report += "  # Sequence= " + int_field(count_, 4) + " (   " + s.name +
                  " )       Length= " + int_field(length, 4) + "      Number of NN responds= " + int_field(nhit, 4) +
                  "      Total sum of NN responds= " + fixed_field(sum, 4, 1, 4) + "\n";
        report += "  Positions / NN Responds : \n";
        const std::size_t nprint = std::min<std::size_t>(pos.size(), 20);
        for (std::size_t h = 0; h < nprint; ++h) report += int_field(pos[h], 6);
        report += "\n";
        for (std::size_t h = 0; h < nprint; ++h) report += fixed_field(score[h], 4, 1, 6);
        report += "\n";
        if (repeat) {
            report += "\n  THE REPEAT WITH DISTANCE " + int_field(idist, 6) + " AND INITIAL POSITION " +
                      int_field(ipos0, 6) + " HAS BEEN IDENTIFIED\n";
        }
        report += std::string(120, '-') + "\n";

        profile += ">" + s.name + "     " + (repeat ? "R" : " ") + "\n";
        for (int p = 1; p <= length; ++p) {
            const bool covered = p >= 19 && p <= length - 21;
            const window_score w = covered ? at[static_cast<std::size_t>(p)] : window_score{0, 0, 0};
            profile += s.residues[static_cast<std::size_t>(p - 1)];
            profile += fixed_field(w.score, 4, 2, 4) + int_field(w.lower, 4) + int_field(w.upper, 4) + "\n";
        }
    }

    // Appends the run summary to the report; call once, after the last add().
    void finish() {
        const std::string dash(120, '-');
        report += dash + "\n";
        report += " Number of sequences with more than " + int_field(1, 6) + " non-zero NN replys equals to " +
                  int_field(nz_, 6) + "\n";
        report += " Number of sequences with more than " + int_field(1, 6) + " repeats equals to            " +
                  int_field(nrep_, 6) + "\n";
        report += dash + "\n";
    }

    long long count() const { return count_; }

    std::string tempor, report, profile;  // what is not yet written out

private:
    long long count_ = 0, nz_ = 0, nrep_ = 0;
};

}  // namespace report_html_test
