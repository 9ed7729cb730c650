// Literal reference model of a whole testingShift1 run.
//
// Every stage is written the plain way: full weight matrices, all 780
// products of every hidden unit, 156 encoder calls per window with one
// run-wide residue code, the sequence file re-read for every record.  It
// shares no code with the program in src/, so that the differential test
// can catch faults in either.  Nothing here is tuned for speed.
//
// Compile with -ffp-contract=off and without fast-math: every float product
// and sum must be rounded by itself, in the order written.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace refmodel {

// ---------------------------------------------------------------------------
// Run parameters and capacities.

constexpr int nwin = 39;                                                     // window length in slots
constexpr int ncen = 20;                                                     // centre slot
constexpr int nshift = 4;                                                    // shift patterns
constexpr int lshift[nshift + 1] = {0, 0, 0, -1, -1};                        // index 0 unused
constexpr int ushift[nshift + 1] = {0, 0, 1, 0, 1};                          // index 0 unused
constexpr int nhid = 3;                                                      // hidden units evaluated
constexpr int nout = 1;                                                      // output units evaluated
constexpr float bias = 1.0f;                                                 // bias input
constexpr float thresh = 0.101f;                                             // hit threshold
constexpr int mresp = 1;                                                     // hits of a responding sequence
constexpr float tol = 13.5f;                                                 // largest gap difference of a repeat
constexpr int mingap = 14;                                                   // a repeat gap must exceed this
constexpr int maxpr = 20;                                                    // hits listed per report block
constexpr int half = static_cast<int>(static_cast<float>(nwin - 1) * 0.5f);  // 19

constexpr int maxcol = 5000;      // columns of a record that are read
constexpr int maxwin = 45000;     // window arrays
constexpr int maxhit = 10000;     // hit arrays
constexpr int ninp = 780;         // network inputs, 20 per slot
constexpr int nrow = 1001;        // rows 0..1000 of w and w2
constexpr int nw1 = nrow * 1000;  // values of "Weights1"
constexpr int nw2 = nrow * 2;     // values of "Weights2"

// ---------------------------------------------------------------------------
// Fixed-width fields.  Every output line is a concatenation of these.

inline std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Right-aligns s in w columns; w asterisks when s is wider.
inline std::string right_align(const std::string& s, int w) {
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(w), '*');
    return blanks(w - static_cast<int>(s.size())) + s;
}

inline std::string int_field(long long v, int w) { return right_align(std::to_string(v), w); }

// glibc's %.*f rounds the exact binary value to nearest, ties to even.  The
// integer 0 of a magnitude below 1 is dropped only when the field has no
// column to spare for it.
inline std::string fix_field(float v, int w, int d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(v));
    std::string s = buf;
    if (static_cast<int>(s.size()) > w) {
        if (s.rfind("0.", 0) == 0) {
            s.erase(0, 1);
        } else if (s.rfind("-0.", 0) == 0) {
            s.erase(1, 1);
        }
    }
    return right_align(s, w);
}

inline std::string text_field(const std::string& t, int w) {
    const int n = static_cast<int>(t.size());
    if (n >= w) return t.substr(0, static_cast<size_t>(w));
    return blanks(w - n) + t;
}

inline std::string dash_line() { return std::string(120, '-'); }

// ---------------------------------------------------------------------------
// Weight files: free-form reals.  Separators are runs of blanks, tabs, CR and
// LF holding at most one comma.  A value is [sign] digits with an optional
// point and at least one digit, then an optional exponent e/E/d/D [sign]
// digits; or [sign] inf, infinity or nan in any case.

inline bool is_blank_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_number_item(std::string_view t) {
    size_t i = 0;
    const size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i < n && !is_digit(t[i]) && t[i] != '.') {
        std::string word;
        for (size_t j = i; j < n; ++j) {
            char c = t[j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            word.push_back(c);
        }
        return word == "inf" || word == "infinity" || word == "nan";
    }
    size_t digits = 0;
    while (i < n && is_digit(t[i])) ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expdigits = 0;
        while (i < n && is_digit(t[i])) ++i, ++expdigits;
        if (expdigits == 0) return false;
    }
    return i == n;
}

// The nearest float; d and D stand for e.
inline float item_value(std::string_view t) {
    std::string s(t);
    for (char& c : s) {
        if (c == 'd' || c == 'D') c = 'e';
    }
    return std::strtof(s.c_str(), nullptr);
}

// Reads the first `count` values of `text` into out[0..count-1].  Returns
// false with the reason in `why` when a value is missing, empty or not a
// number.  Nothing after the last needed value is looked at.
inline bool parse_weights(std::string_view text, size_t count, std::vector<float>& out, std::string& why) {
    out.assign(count, 0.0f);
    size_t pos = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < count; ++i) {
        auto which = [&] { return "value " + std::to_string(i + 1) + " of " + std::to_string(count); };
        while (pos < n && is_blank_sep(text[pos])) ++pos;
        if (pos < n && text[pos] == ',') {
            if (i == 0) {
                why = "a comma stands before the first value";
                return false;
            }
            ++pos;
            while (pos < n && is_blank_sep(text[pos])) ++pos;
            if (pos < n && text[pos] == ',') {
                why = which() + " is empty";
                return false;
            }
        }
        if (pos >= n) {
            why = which() + " is missing";
            return false;
        }
        const size_t start = pos;
        while (pos < n && !is_blank_sep(text[pos]) && text[pos] != ',') ++pos;
        const std::string_view item = text.substr(start, pos - start);
        if (!is_number_item(item)) {
            why = which() + " is not a number";
            return false;
        }
        out[i] = item_value(item);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sequence file records.

// Reads the next record whole into *rec (when rec is not null).  A CR
// directly before the LF belongs to the line end; any other CR is an
// ordinary character.  Returns false when the file was already at its end.
inline bool read_record(std::FILE* f, std::string* rec) {
    if (rec != nullptr) rec->clear();
    bool any = false;
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
        any = true;
        if (c == '\n') {
            if (rec != nullptr && !rec->empty() && rec->back() == '\r') rec->pop_back();
            return true;
        }
        if (rec != nullptr) rec->push_back(static_cast<char>(c));
    }
    return any;
}

// Columns 1-6 of the record, blank-filled.
inline std::string name_field(const std::string& rec) {
    std::string dd2 = rec.substr(0, 6);
    dd2.resize(6, ' ');
    return dd2;
}

// Column (1..6) of the first ">" of the name field, or 0.
inline int gt_column(const std::string& dd2) {
    for (int c = 0; c < 6; ++c) {
        if (dd2[static_cast<size_t>(c)] == '>') return c + 1;
    }
    return 0;
}

// The residues of a record: line = its first 5000 columns blank-filled, the
// first in2 + 6 characters dropped and as many blanks appended, then the
// characters up to the first blank.
inline std::string residues(const std::string& rec, int in2) {
    std::string line = rec.substr(0, maxcol);
    line.resize(maxcol, ' ');
    const size_t drop = static_cast<size_t>(in2 + 6);
    line = line.substr(drop) + blanks(static_cast<int>(drop));
    std::string seq;
    for (size_t p = 0; line[p] != ' '; ++p) seq.push_back(line[p]);
    return seq;
}

// ---------------------------------------------------------------------------
// Residue encoder.

constexpr char residue_table[] = "ACDEFGHIKLMNPQRSTVWY";

// vec(1..20) one-hot at code.  An unrecognised character leaves code as it
// was; before the first recognised character of the run code is 0 and vec
// stays all zeros.
inline void codir1(char ch, int vec[21], int& code) {
    for (int a = 1; a <= 20; ++a) vec[a] = 0;
    for (int r = 1; r <= 20; ++r) {
        const char upper = residue_table[r - 1];
        const char lower = static_cast<char>(upper - 'A' + 'a');
        if (ch == upper || ch == lower) code = r;
    }
    if (code >= 1 && code <= 20) vec[code] = 1;
}

// ---------------------------------------------------------------------------
// Window network.

struct Network {
    std::vector<float> w;    // w(q, n) at (n-1)*1001 + q, q = 0..1000, n = 1..1000
    std::vector<float> w2;   // w2(n, o) at (o-1)*1001 + n, n = 0..1000, o = 1..2
    float x[ninp + 1] = {};  // x(1..780)
    float hid[nhid + 1] = {};
    float out[3] = {};

    float wq(int q, int n) const { return w[static_cast<size_t>((n - 1) * nrow + q)]; }
    float w2q(int n, int o) const { return w2[static_cast<size_t>((o - 1) * nrow + n)]; }
};

inline float sigmoid(float z) {
    const float e = ::expf(-z);
    const float s = 1.0f + e;
    const float t = 1.0f / s;
    const float u = 0.8f * t;
    return u + 0.1f;
}

inline void fill_slot(Network& net, int p, const int vec[21]) {
    for (int a = 1; a <= 20; ++a) net.x[(p - 1) * 20 + a] = static_cast<float>(vec[a]);
}

inline float eval_network(Network& net) {
    for (int n = 1; n <= nhid; ++n) {
        float sum = net.wq(0, n) * bias;
        for (int q = 1; q <= ninp; ++q) {
            const float prod = net.wq(q, n) * net.x[q];
            sum = prod + sum;
        }
        net.hid[n] = sigmoid(sum);
    }
    for (int o = 1; o <= nout; ++o) {
        float sum = net.w2q(0, o) * bias;
        for (int n = 1; n <= nhid; ++n) {
            const float prod = net.w2q(n, o) * net.hid[n];
            sum = prod + sum;
        }
        net.out[o] = sigmoid(sum);
    }
    return net.out[nout];
}

// ---------------------------------------------------------------------------
// Shifted-window scan.

struct Scores {
    std::vector<float> sne = std::vector<float>(5 * (maxwin + 1), 0.0f);  // sne(m, k) at m*(maxwin+1)+k
    std::vector<float> snen = std::vector<float>(maxwin + 1, 0.0f);
    std::vector<int> unen = std::vector<int>(maxwin + 1, 0);
    std::vector<int> lnen = std::vector<int>(maxwin + 1, 0);

    float& sne_at(int m, int k) { return sne[static_cast<size_t>(m * (maxwin + 1) + k)]; }
};

// ipos(m, p): window offset read by slot p under pattern m.
inline int ipos(int m, int p) {
    if (p < ncen) return p + lshift[m];
    if (p == ncen) return ncen;
    return p + ushift[m];
}

// seq[0] is position 0 (a blank), seq[1..L] the residues.
inline void scan_windows(const std::string& seq, int in1, int& code, Network& net, Scores& sc) {
    int vec[21];
    for (int k = 1; k <= in1; ++k) {
        for (int m = 1; m <= nshift; ++m) {
            for (int p = 1; p <= nwin; ++p) {
                const int q = ipos(m, p) + k - 1;
                codir1(seq[static_cast<size_t>(q)], vec, code);
                fill_slot(net, p, vec);
            }
            sc.sne_at(m, k) = eval_network(net);
        }
        sc.snen[static_cast<size_t>(k)] = 0.0f;
        sc.unen[static_cast<size_t>(k)] = 0;
        sc.lnen[static_cast<size_t>(k)] = 0;
        for (int m = 1; m <= nshift; ++m) {
            if (sc.sne_at(m, k) > sc.snen[static_cast<size_t>(k)]) {
                sc.snen[static_cast<size_t>(k)] = sc.sne_at(m, k);
                sc.unen[static_cast<size_t>(k)] = ushift[m];
                sc.lnen[static_cast<size_t>(k)] = lshift[m];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Hits and repeat detection.

struct Hits {
    int nhit = 0;
    float sumhit = 0.0f;
    std::vector<int> in3 = std::vector<int>(maxhit + 1, 0);
    std::vector<int> iraz = std::vector<int>(maxhit + 1, 0);
    std::vector<float> din3 = std::vector<float>(maxhit + 1, 0.0f);
    int flag = 0;
    char mark = ' ';
    int idist = 0;  // kept from one sequence to the next, like ipos0
    int ipos0 = 0;
};

inline void find_hits(const std::vector<float>& snen, int in1, Hits& h, int& nz, int& nrep) {
    h.nhit = 0;
    h.sumhit = 0.0f;
    for (int j = 1; j <= maxhit; ++j) {
        h.in3[static_cast<size_t>(j)] = 0;
        h.iraz[static_cast<size_t>(j)] = 0;
        h.din3[static_cast<size_t>(j)] = 0.0f;
    }
    for (int k = 1; k <= in1; ++k) {
        const float v = snen[static_cast<size_t>(k)];
        if (v >= thresh) {
            h.nhit = h.nhit + 1;
            h.sumhit = h.sumhit + v;
            h.in3[static_cast<size_t>(h.nhit)] = k + half - 1;
            h.din3[static_cast<size_t>(h.nhit)] = v;
        }
    }
    h.flag = 0;
    h.mark = ' ';
    if (!(static_cast<float>(h.nhit) >= static_cast<float>(mresp) - 0.5f)) return;
    nz = nz + 1;
    for (int j = 2; j <= h.nhit; ++j) {
        const size_t uj = static_cast<size_t>(j);
        h.iraz[uj] = h.in3[uj] - h.in3[uj - 1];
        const float d = static_cast<float>(std::abs(h.iraz[uj] - h.iraz[uj - 1]));
        if (tol >= d && h.iraz[uj - 1] > mingap) {
            h.flag = 1;
            h.mark = 'R';
            nrep = nrep + 1;
            h.idist = h.iraz[uj - 1];
            h.ipos0 = h.in3[uj - 2];
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Output lines (without their line feed).

inline std::string scan_line(int i, const std::string& dd2, int lseq, int nhit, float sumhit, int nrep, int nz) {
    return blanks(1) + int_field(i, 7) + blanks(1) + text_field(dd2, 6) + int_field(lseq, 7) + int_field(nhit, 7) +
           fix_field(sumhit, 9, 3) + int_field(nrep, 7) + int_field(nz, 7);
}

inline std::vector<std::string> report_block(int i, const std::string& dd2, int lseq, const Hits& h) {
    std::vector<std::string> lines;
    const int nprint = h.nhit > 19 ? maxpr : h.nhit;
    lines.push_back(blanks(1) + " # Sequence= " + int_field(i, 4) + " ( " + text_field(dd2, 8) + " ) " + blanks(5) +
                    " Length= " + int_field(lseq, 4) + blanks(5) + " Number of NN responds= " + int_field(h.nhit, 4) +
                    blanks(5) + " Total sum of NN responds= " + fix_field(h.sumhit, 4, 1));
    lines.push_back(blanks(1) + " Positions / NN Responds : ");
    std::string positions;
    std::string scores;
    for (int j = 1; j <= nprint; ++j) {
        positions += int_field(h.in3[static_cast<size_t>(j)], 6);
        scores += fix_field(h.din3[static_cast<size_t>(j)], 6, 1);
    }
    lines.push_back(positions);
    lines.push_back(scores);
    if (h.flag == 1) {
        lines.push_back("");
        lines.push_back(blanks(1) + " THE REPEAT WITH DISTANCE " + int_field(h.idist, 6) + " AND INITIAL POSITION " +
                        int_field(h.ipos0, 6) + " HAS BEEN IDENTIFIED");
    }
    lines.push_back(dash_line());
    return lines;
}

inline std::vector<std::string> report_summary(int nz, int nrep) {
    return {dash_line(),
            blanks(1) + "Number of sequences with more than " + int_field(mresp, 6) + " non-zero NN replys equals to " +
                int_field(nz, 6),
            blanks(1) + "Number of sequences with more than " + int_field(1, 6) + " repeats equals to            " +
                int_field(nrep, 6),
            dash_line()};
}

// seq[1..lseq] are the residues (seq[0] is position 0).
inline std::vector<std::string> profile_block(const std::string& dd2, char mark, const std::string& seq, int lseq,
                                              int in1, const Scores& sc) {
    std::vector<std::string> lines;
    std::string header = text_field(">", 1);
    header += text_field(dd2, 6);
    header += text_field(std::string(1, mark), 6);
    lines.push_back(header);
    for (int p = 1; p <= lseq; ++p) {
        const int k = p - half + 1;
        float score = 0.0f;
        int lower = 0;
        int upper = 0;
        if (1 <= k && k <= in1) {
            score = sc.snen[static_cast<size_t>(k)];
            lower = sc.lnen[static_cast<size_t>(k)];
            upper = sc.unen[static_cast<size_t>(k)];
        }
        std::string line = text_field(std::string(1, seq[static_cast<size_t>(p)]), 1);
        line += fix_field(score, 4, 2);
        line += int_field(lower, 4);
        line += int_field(upper, 4);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace refmodel
