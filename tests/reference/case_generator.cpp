#include "case_generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace casegen {
namespace {

constexpr int kRows = 1001;               // rows 0..1000 of both matrices
constexpr size_t kValues1 = 1001 * 1000;  // values of "Weights1"
constexpr size_t kValues2 = 1001 * 2;     // values of "Weights2"
constexpr char kResidues[] = "ACDEFGHIKLMNPQRSTVWY";

// splitmix64: small, fast and the same everywhere.
class Rng {
public:
    // The seed is mixed first: neighbouring seeds must not give shifted
    // copies of one stream.
    explicit Rng(std::uint64_t seed) : s_(mix(seed ^ 0x2545F4914F6CDD1DULL)) {}
    std::uint64_t next() { return mix(s_ += 0x9E3779B97F4A7C15ULL); }
    int range(int lo, int hi) {  // inclusive
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double a, double b) { return a + (b - a) * unit(); }
    bool chance(double p) { return unit() < p; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(range(0, static_cast<int>(v.size()) - 1))];
    }
    // Index chosen with the given relative weights.
    int weighted(const std::vector<double>& weights) {
        double total = 0;
        for (double w : weights) total += w;
        double x = unit() * total;
        for (size_t i = 0; i < weights.size(); ++i) {
            if (x < weights[i]) return static_cast<int>(i);
            x -= weights[i];
        }
        return static_cast<int>(weights.size()) - 1;
    }

private:
    static std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t s_;
};

std::string printf_string(const char* fmt, double v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

float sigmoid(float z) {
    const float e = std::exp(-z);
    const float s = 1.0f + e;
    const float t = 1.0f / s;
    const float u = 0.8f * t;
    return u + 0.1f;
}

// The two adjacent floats where the network output crosses the hit
// threshold: sigmoid(miss) < 0.101f <= sigmoid(hit).
struct ThresholdPair {
    float miss;
    float hit;
};

ThresholdPair threshold_pair() {
    static const ThresholdPair pair = [] {
        float z = -7.0f;
        while (sigmoid(z) < 0.101f) z = std::nextafter(z, 0.0f);
        return ThresholdPair{std::nextafter(z, -INFINITY), z};
    }();
    return pair;
}

// The lowest float z with sigmoid(z) >= target, found by bisection.
float lowest_reaching(float target) {
    float lo = -30.0f;
    float hi = 30.0f;
    for (int i = 0; i < 200; ++i) {
        const float mid = (lo + hi) / 2;
        if (sigmoid(mid) < target) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    while (sigmoid(std::nextafter(hi, -INFINITY)) >= target) hi = std::nextafter(hi, -INFINITY);
    return hi;
}

// Exact decimal digits of a double (it has few enough binary digits here).
std::string exact_decimal(double x) {
    std::string s = printf_string("%.70f", x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s;
}

// The same number as the plain decimal `d` (digits, a point, digits), with
// the point moved and an exponent added, or with zeros added at either end.
std::string reexpress(Rng& r, const std::string& d) {
    const size_t point = d.find('.');
    const std::string ip = d.substr(0, point);
    const std::string all = ip + d.substr(point + 1);
    const char letters[] = {'e', 'E', 'd', 'D'};
    const char letter = letters[r.range(0, 3)];
    if (r.chance(0.08)) {
        // Longer than the program's read buffer, on the same side of the
        // halfway point: zeros before a final 1, more nines, or more zeros.
        std::string longer = d;
        const std::string pad(2200000, d.back() == '9' ? '9' : '0');
        if (d.back() == '1') {
            longer.insert(longer.size() - 1, pad);
        } else {
            longer += pad;
        }
        return longer;
    }
    switch (r.range(0, 4)) {
        case 0: {  // point k places to the right, exponent -k
            const size_t k = static_cast<size_t>(r.pick(std::vector<int>{1, 5, 18, 19, 20, 25, 40}));
            std::string head = all.substr(0, std::min(all.size(), ip.size() + k));
            head.resize(ip.size() + k, '0');
            const std::string rest = all.size() > ip.size() + k ? all.substr(ip.size() + k) : "";
            return head + (rest.empty() ? "" : "." + rest) + letter + "-" + std::to_string(k);
        }
        case 1: {  // 0.000ddd with exponent +k
            const int k = static_cast<int>(ip.size()) + r.pick(std::vector<int>{0, 9, 29, 59});
            return (r.chance(0.5) ? "0." : ".") + std::string(static_cast<size_t>(k) - ip.size(), '0') + all + letter +
                   (r.chance(0.5) ? "+" : "") + std::to_string(k);
        }
        case 2:
            return std::string(static_cast<size_t>(r.range(1, 30)), '0') + d;
        case 3:
            return d + std::string(static_cast<size_t>(r.range(1, 60)), '0');
        default:
            return d;
    }
}

// ---------------------------------------------------------------------------
// Weight values and their notations.

std::string nonfinite_text(Rng& r, float v) {
    if (std::isnan(v)) return r.pick(std::vector<std::string>{"nan", "NaN", "NAN", "-nan", "+nan"});
    if (v > 0) return r.pick(std::vector<std::string>{"inf", "Inf", "+inf", "INFINITY", "infinity"});
    return r.pick(std::vector<std::string>{"-inf", "-Inf", "-INF", "-infinity", "-Infinity"});
}

std::string zero_text(Rng& r) {
    return r.pick(
        std::vector<std::string>{"0", "0", "0", "-0", "0.", ".0", "0e0", "+0", "0D0", "-0.0e-5", "0.000", "00"});
}

// One of the accepted notations for v.  Most keep v exactly; the short
// ones round it, which is fine since both programs read the same text.
std::string value_text(Rng& r, float v, double fancy) {
    if (!std::isfinite(v)) return nonfinite_text(r, v);
    if (v == 0.0f) return zero_text(r);
    const double d = v;
    if (!r.chance(fancy)) return printf_string("%.9g", d);
    switch (r.range(0, 7)) {
        case 0: {
            std::string s = printf_string("%.8e", d);
            const char letters[] = {'e', 'E', 'd', 'D'};
            s[s.find('e')] = letters[r.range(0, 3)];
            return s;
        }
        case 1:
            return (v > 0 ? "+" : "") + printf_string("%.9g", d);
        case 2: {
            if (std::fabs(d) >= 1.0) return printf_string("%.9g", d);
            std::string s = printf_string("%.10f", d);
            s.erase(s.find("0."), 1);  // ".123" or "-.123"
            return s;
        }
        case 3:
            return printf_string("%.25f", d);
        case 4:
            return printf_string("%.4g", d);
        case 5: {
            const double rounded = std::round(d);
            if (rounded == 0.0) return printf_string("%.9g", d);
            return r.pick(std::vector<std::string>{printf_string("%.0f.", rounded), printf_string("%.0fD0", rounded),
                                                   printf_string("%.0fE+00", rounded),
                                                   printf_string("%.0f.E+00", rounded),
                                                   printf_string("%.0f.d0", rounded), printf_string("%.0f", rounded)});
        }
        case 6:
            return printf_string("%.6E", d);
        default:
            return printf_string("%.8f", d * 10.0) + "d-1";
    }
}

// A value that is not worth anything to the network but exercises the
// reader: unusual notations, non-finite values, overflow and underflow.
std::string odd_unused_text(Rng& r) {
    return r.pick(std::vector<std::string>{"nan", "-inf", "INFINITY", "1e39", "-1e40", "1e-50", "+.5E+3", "7.",
                                           "-.25d2", "3D-2", "123456789012345678901234567890", "0.1", "-2", "4.9e-324",
                                           "1.17549435e-38", "NaN", "2.5e+00"});
}

const std::vector<std::string> kBadItems = {"abc",    "1.2.3", "1e",   "e5",    "0x10", "--1",   "+",       ".",
                                            "nan(1)", "inff",  "1e+",  "1d",    "1_0",  "1,5x",  "infinit", "5e5e",
                                            "- 1",    "#",     "inf5", "1e5.5", ".e5",  "0x1p3", "1e\x01"};

// ---------------------------------------------------------------------------
// Weight files.

struct WeightFile {
    size_t count;                         // values the matrix takes
    std::map<size_t, std::string> items;  // value index (0-based) -> text; others "0"
};

// Separators of one file: a style chosen once, some randomness per value.
// `forced` gives the separator before some values (used for the error
// cases: two commas, a form feed).
std::string render_weights(Rng& r, const WeightFile& wf, size_t values_written, const std::string& trailer,
                           const std::map<size_t, std::string>& forced, bool leading_comma) {
    std::string out;
    out.reserve(values_written * 3 + 64);
    const int style = r.range(0, 5);
    const int per_line = r.range(1, 12);
    const bool crlf = r.chance(0.3);
    const std::string eol = crlf ? "\r\n" : "\n";
    const std::vector<std::string> mixed = {" ",    "  ",  "\t",  ",",    ", ",   " , ",   "\n",
                                            "\r\n", ",\n", "\n,", " \t ", "\n\n", ",\r\n", "\t,\t"};
    if (leading_comma) {
        out += ",";
    } else if (r.chance(0.2)) {
        out += r.pick(std::vector<std::string>{"\n", "  ", "\r\n\t", " \n "});
    }
    auto item = wf.items.begin();  // items in index order
    for (size_t i = 0; i < values_written; ++i) {
        if (i > 0) {
            const auto f = forced.empty() ? forced.end() : forced.find(i);
            if (f != forced.end()) {
                out += f->second;
            } else {
                switch (style) {
                    case 0:
                        out += eol;
                        break;
                    case 1:
                        out += (i % static_cast<size_t>(per_line) == 0) ? eol : " ";
                        break;
                    case 2:
                        out += (i % static_cast<size_t>(per_line) == 0) ? "," + eol : ", ";
                        break;
                    case 3:
                        out += (i % static_cast<size_t>(per_line) == 0) ? eol : "\t";
                        break;
                    case 4:
                        out += (i % static_cast<size_t>(per_line) == 0) ? eol : ",";
                        break;
                    default:
                        out += mixed[static_cast<size_t>(r.range(0, static_cast<int>(mixed.size()) - 1))];
                        break;
                }
            }
        }
        if (item != wf.items.end() && item->first == i) {
            out += item->second;
            ++item;
        } else {
            out += '0';
        }
    }
    out += trailer;
    return out;
}

// What follows the last value written; with numbers_allowed false it holds
// no value, so that a file meant to be one value short stays short.
std::string trailer_text(Rng& r, bool numbers_allowed) {
    if (!numbers_allowed) return r.pick(std::vector<std::string>{"", "\n", ",\n", " , ", "\r\n"});
    if (r.chance(0.6)) return r.pick(std::vector<std::string>{"", "\n", "\r\n", " \n", "\n\n"});
    // Trailing material after the last needed value is never read.
    return r.pick(std::vector<std::string>{"\n1 2 3 4 5\n", ",,,\n", "\n this is no number ,, 1.2.3\n", " , junk",
                                           "\nnan(0)x\n", "\t0x1p3\r\n", ", ,\n", "\n1e\n"});
}

// ---------------------------------------------------------------------------
// Network design.  Hidden unit 1 detects one residue letter at the centre
// slot; units 2 and 3 add noise so that windows and patterns differ.

struct Design {
    std::vector<float> w = std::vector<float>(static_cast<size_t>(kRows) * 3, 0.0f);  // w(q, 1..3)
    float w2[4] = {0, 0, 0, 0};
    int hot = 19;              // residue code of the planted letter
    std::string w2_bias_text;  // when set, the exact text of w2(0, 1)
    std::string regime;
};

float& w_at(Design& d, int q, int n) { return d.w[static_cast<size_t>((n - 1) * kRows + q)]; }

double gauss(Rng& r) {
    // Sum of uniforms: close enough to normal for noise.
    double s = 0;
    for (int i = 0; i < 6; ++i) s += r.unit();
    return (s - 3.0) / std::sqrt(0.5);
}

void planted_network(Rng& r, Design& d, double background) {
    w_at(d, 0, 1) = static_cast<float>(r.uniform(-5, -3));
    w_at(d, 19 * 20 + d.hot, 1) = static_cast<float>(r.uniform(7, 12));
    const double noise1 = r.uniform(0.05, 0.4);
    for (int q = 1; q <= 780; ++q) {
        if (q != 19 * 20 + d.hot && r.chance(0.15)) {
            w_at(d, q, 1) = static_cast<float>(noise1 * gauss(r));
        }
    }
    const double noise23 = r.uniform(0.1, 1.0);
    for (int n = 2; n <= 3; ++n) {
        w_at(d, 0, n) = static_cast<float>(r.uniform(-1.5, 1.5));
        for (int q = 1; q <= 780; ++q) {
            if (r.chance(0.3)) w_at(d, q, n) = static_cast<float>(noise23 * gauss(r));
        }
    }
    d.w2[1] = static_cast<float>(r.uniform(5, 9));
    d.w2[2] = static_cast<float>(r.uniform(-1.5, 1.5));
    d.w2[3] = static_cast<float>(r.uniform(-1.5, 1.5));
    // Output sum of an ordinary window is about `background`; the threshold
    // lies at about -6.68.
    d.w2[0] = static_cast<float>(background - d.w2[1] * 0.12 - (d.w2[2] + d.w2[3]) * 0.5);
}

Design design_network(Rng& r) {
    Design d;
    d.hot = r.range(1, 20);
    const int regime = r.weighted({40, 14, 8, 10, 6, 3, 3, 8, 5, 4});
    switch (regime) {
        case 0:
            d.regime = "planted";
            planted_network(r, d, r.uniform(-11, -7.2));
            break;
        case 1:
            d.regime = "planted-borderline";
            planted_network(r, d, r.uniform(-7.4, -6.2));
            break;
        case 2:
            d.regime = "quiet";
            planted_network(r, d, r.uniform(-16, -13));
            d.w2[1] = static_cast<float>(r.uniform(0, 3));
            break;
        case 3:
            d.regime = "dense";
            planted_network(r, d, r.uniform(-6.5, -3));
            break;
        case 4: {
            // Only the output bias counts (hidden-to-output weights 0): every
            // window scores the same, at or just below the threshold.
            d.regime = "threshold-constant";
            planted_network(r, d, -8);
            d.w2[1] = d.w2[2] = d.w2[3] = 0.0f;
            const ThresholdPair tp = threshold_pair();
            const double mid = (static_cast<double>(tp.miss) + static_cast<double>(tp.hit)) / 2;
            const std::string digits = exact_decimal(-mid);  // magnitude, ends in 5
            std::string less = digits;
            less.back() = '4';
            switch (r.range(0, 4)) {
                case 0:
                    d.w2_bias_text = printf_string("%.9g", tp.hit);
                    break;
                case 1:
                    d.w2_bias_text = printf_string("%.9g", tp.miss);
                    break;
                case 2:
                    d.w2_bias_text = "-" + reexpress(r, digits);  // halfway: the even one
                    break;
                case 3:
                    d.w2_bias_text = "-" + reexpress(r, digits + "0000000001");  // nearer the miss
                    break;
                default:
                    d.w2_bias_text = "-" + reexpress(r, less + "9999999999");  // nearer the hit
                    break;
            }
            d.regime += " " + d.w2_bias_text.substr(0, 60);
            if (d.w2_bias_text.size() > 60)
                d.regime += "... (" + std::to_string(d.w2_bias_text.size()) + " characters)";
            break;
        }
        case 5:
            d.regime = "saturated";
            planted_network(r, d, -8);
            d.w2[0] = static_cast<float>(r.uniform(18, 40));
            d.w2[1] = d.w2[2] = d.w2[3] = 0.0f;
            break;
        case 6:
            d.regime = "all-zero";
            break;
        case 7:
            d.regime = "wild";
            for (float& v : d.w) v = static_cast<float>(r.uniform(-3, 3));
            for (float& v : d.w2) v = static_cast<float>(r.uniform(-6, 6));
            break;
        case 9: {
            // Every window scores a number that lies exactly halfway at two
            // decimals (0.125, 0.375, 0.625 or 0.875), and so do many hit sums.
            d.regime = "tie-constant";
            planted_network(r, d, -8);
            d.w2[1] = d.w2[2] = d.w2[3] = 0.0f;
            const float target = r.pick(std::vector<float>{0.125f, 0.375f, 0.625f, 0.875f});
            d.w2[0] = lowest_reaching(target);
            d.w2_bias_text = printf_string("%.9g", d.w2[0]);
            d.regime += " " + d.w2_bias_text;
            break;
        }
        default: {
            d.regime = "nonfinite-used";
            planted_network(r, d, r.uniform(-11, -7));
            const float special[] = {INFINITY, -INFINITY, NAN};
            const float v = special[r.range(0, 2)];
            if (r.chance(0.25)) {
                d.w2[r.range(0, 3)] = v;
            } else {
                const int q = r.chance(0.3) ? 19 * 20 + d.hot : r.range(0, 780);
                w_at(d, q, r.range(1, 3)) = v;
            }
            break;
        }
    }
    return d;
}

// ---------------------------------------------------------------------------
// Sequence file.

const std::string kUnrecognised = "XBZJOUxbzjou0123456789-*.>#\t\r";

char unrecognised(Rng& r, bool allow_nul) {
    const int k = r.range(0, 9);
    if (k == 0) return static_cast<char>(r.range(128, 255));
    if (k == 1 && allow_nul && r.chance(0.3)) return '\0';
    if (k == 1) return static_cast<char>(r.range(1, 31) == 10 ? 11 : r.range(1, 31));
    return kUnrecognised[static_cast<size_t>(r.range(0, static_cast<int>(kUnrecognised.size()) - 1))];
}

struct SeqStyle {
    double p_unrec = 0;
    int lower = 0;  // 0 none, 1 all lower, 2 mixed
    bool allow_nul = false;
    bool unrecognised_start = false;  // the first scanned sequence starts unrecognised
    bool long_records = false;
    int hot = 19;
};

char residue_letter(Rng& r, int code, const SeqStyle& st) {
    char c = kResidues[code - 1];
    if (st.lower == 1 || (st.lower == 2 && r.chance(0.3))) c = static_cast<char>(c - 'A' + 'a');
    return c;
}

std::string name_chars(Rng& r, int n) {
    static const std::string pool = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_|.";
    std::string s;
    for (int i = 0; i < n; ++i) s += pool[static_cast<size_t>(r.range(0, static_cast<int>(pool.size()) - 1))];
    return s;
}

// Gaps between planted letters that cross the repeat test's boundaries.
const std::vector<std::vector<int>> kGapTemplates = {
    {15, 15},    {14, 14},     {15, 28},      {15, 29},     {20, 7},        {20, 6},
    {14, 27},    {30, 17},     {30, 16},      {1, 19, 18},  {1, 19, 1, 19}, {16, 16, 16, 16},
    {15, 1, 14}, {19, 32, 19}, {2, 2, 15, 2}, {40, 27, 40}, {13, 13, 13},   {15, 2, 15, 15}};

// Residues of one sequence of length len, with planted letters.
std::string make_residues(Rng& r, int len, const SeqStyle& st, bool first_scanned, std::string* plan) {
    std::string s;
    s.reserve(static_cast<size_t>(len));
    for (int p = 0; p < len; ++p) {
        int code = r.range(1, 20);
        if (code == st.hot && !r.chance(0.05)) code = code % 20 + 1;
        s += residue_letter(r, code, st);
    }
    // Centre positions (1-based) of planted letters: window P - 19 has its
    // centre slot on P, and its hit is listed at P - 1.
    std::vector<int> centres;
    const int mode = r.weighted({20, 25, 35, 10, 10});
    if (len >= 40) {
        int pos = r.range(20, 45);
        if (mode == 1) {
            for (int i = r.range(1, 4); i > 0; --i) centres.push_back(r.range(20, len - 20));
        } else if (mode == 2) {
            std::vector<int> gaps;
            while (gaps.size() < 8) {
                if (r.chance(0.6)) {
                    for (int g : r.pick(kGapTemplates)) gaps.push_back(g);
                } else {
                    gaps.push_back(r.pick(std::vector<int>{1, 2, 13, 14, 15, 16, 28, 29, r.range(3, 40)}));
                }
            }
            centres.push_back(pos);
            for (int g : gaps) centres.push_back(pos += g);
        } else if (mode == 3) {
            for (int i = 0; i < 40; ++i) centres.push_back(pos += r.range(1, 12));
        } else if (mode == 4) {
            // A planted letter followed by unrecognised characters, which take
            // its code in some slots.
            for (int i = r.range(1, 5); i > 0; --i) centres.push_back(r.range(20, len - 20));
        }
    }
    for (int c : centres) {
        if (c < 1 || c > len) continue;
        s[static_cast<size_t>(c - 1)] = residue_letter(r, st.hot, st);
        if (mode == 4) {
            for (int j = c; j < c + r.range(1, 3) && j < len; ++j) {
                s[static_cast<size_t>(j)] = unrecognised(r, false);
            }
        }
    }
    if (plan != nullptr && !centres.empty()) *plan += "planted" + std::to_string(centres.size()) + " ";
    for (char& c : s) {
        if (st.p_unrec > 0 && r.chance(st.p_unrec)) c = unrecognised(r, st.allow_nul);
    }
    if (first_scanned && st.unrecognised_start) {
        for (int p = 0, n = r.range(1, 6); p < n && p < len; ++p) {
            s[static_cast<size_t>(p)] = r.pick(std::vector<char>{'X', 'B', 'Z', '-', '*', '1'});
        }
    }
    // A blank would end the residues early; only the deliberate tail has one.
    for (char& c : s) {
        if (c == ' ' || c == '\n') c = 'X';
    }
    return s;
}

int sequence_length(Rng& r, const SeqStyle& st) {
    switch (r.weighted({12, 18, 35, 25, 4, st.long_records ? 6.0 : 0.0})) {
        case 0:
            return r.range(0, 37);
        case 1:
            return r.range(38, 42);
        case 2:
            return r.range(43, 120);
        case 3:
            return r.range(121, 600);
        case 4:
            return r.range(601, 2000);
        default:
            return r.range(4985, 5200);
    }
}

// Name field and skipped columns, so that the residues start where they
// should; the caller appends the residues.
std::string record_head(Rng& r, std::string* what) {
    switch (r.weighted({35, 10, 25, 8, 5, 7, 4, 4, 2})) {
        case 0:
            return ">" + name_chars(r, 5) + " ";
        case 1:
            return ">" + name_chars(r, 6);  // column 7 is a sixth name character, skipped
        case 2:
            return name_chars(r, 6);
        case 3: {
            const int g = r.range(2, 6);
            std::string head = name_chars(r, g - 1) + ">" + name_chars(r, 6 - g);
            return head + name_chars(r, g);  // columns 7..g+6 are skipped
        }
        case 4: {
            std::string head = name_chars(r, 6);
            const int a = r.range(0, 4);
            head[static_cast<size_t>(a)] = '>';
            head[static_cast<size_t>(r.range(a + 1, 5))] = '>';
            return head + name_chars(r, a + 1);
        }
        case 5: {
            std::string head = name_chars(r, 6);
            for (int i = r.range(1, 6); i > 0; --i) head[static_cast<size_t>(r.range(0, 5))] = ' ';
            return head;
        }
        case 6:
            *what += "gt7 ";
            return name_chars(r, 6) + ">";  // ">" in column 7 is the first residue
        case 7:
            return ">" + name_chars(r, 5) + "  ";  // blank at the start of the residue area
        default: {
            std::string head = name_chars(r, 6);
            head[static_cast<size_t>(r.range(0, 5))] = r.pick(std::vector<char>{'\t', '\xC3', '\0', '\r'});
            return head;
        }
    }
}

std::string random_junk(Rng& r, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        const int k = r.range(0, 5);
        s += k == 0 ? ' ' : k == 1 ? '>' : static_cast<char>(r.range(33, 126));
    }
    return s;
}

// many_records: 0, or the least number of records of a file whose records
// are mostly empty (slow in the reference, which re-reads the file for every
// record).
std::string make_sequence_file(Rng& r, const Design& d, int many_records, std::string* label) {
    SeqStyle st;
    st.hot = d.hot;
    st.p_unrec = r.pick(std::vector<double>{0, 0, 0, 0.005, 0.03, 0.15});
    st.lower = r.weighted({60, 15, 25});
    st.allow_nul = r.chance(0.03);
    st.unrecognised_start = r.chance(0.2);
    st.long_records = r.chance(0.1);
    const int eol_style = r.weighted({60, 20, 20});  // LF, CRLF, mixed
    const bool final_eol = r.chance(0.85);

    int nrec = 0;
    bool big = false;
    bool short_ones = false;
    switch (many_records > 0 ? 5 : r.weighted({3, 2, 20, 50, 24, 0, 8})) {
        case 0:
            *label += "empty-stdin ";
            return "";
        case 1:
            *label += "single-lf ";
            return "\n";
        case 2:
            nrec = 1;
            break;
        case 3:
            nrec = r.range(2, 10);
            break;
        case 4:
            nrec = r.range(11, 60);
            break;
        case 6:
            // Many short sequences: the records span several of the program's
            // batches, and unrecognised characters at the ends of sequences carry
            // the residue code from one sequence, and one batch, to the next.
            nrec = r.range(600, 1500);
            short_ones = true;
            st.p_unrec = std::max(st.p_unrec, 0.05);
            *label += "short-ones" + std::to_string(nrec) + " ";
            break;
        default:
            nrec = many_records + r.range(0, 40);
            big = true;
            *label += "records" + std::to_string(nrec) + " ";
            break;
    }

    std::string file;
    bool scanned_yet = false;
    for (int i = 1; i <= nrec; ++i) {
        std::string rec;
        const bool near_end = i > nrec - 30 || (i > 9990 && i < 10010);
        const int kind = big ? (near_end && r.chance(0.5) ? 2 : r.chance(0.8) ? 0 : 1) : r.weighted({5, 5, 90});
        if (kind == 0) {
            rec = "";
        } else if (kind == 1) {
            rec = r.chance(0.5) ? ">" + name_chars(r, r.range(0, 5)) : name_chars(r, r.range(1, 6));
            if (big) rec.resize(static_cast<size_t>(r.range(0, 3)));
        } else {
            std::string what;
            rec = record_head(r, &what);
            const int len = big ? r.range(60, 150) : short_ones ? r.range(36, 46) : sequence_length(r, st);
            const bool scans = len >= 40;
            std::string res = make_residues(r, len, st, scans && !scanned_yet, &what);
            // Unrecognised at the start, at the end, or throughout.
            const int unrec = short_ones ? r.weighted({40, 35, 10, 15}) : r.weighted({90, 15, 15, 3});
            for (size_t p = 0; p < res.size(); ++p) {
                const bool at_start = p < 3;
                const bool at_end = p + 3 >= res.size();
                if ((unrec == 1 && at_start) || (unrec == 2 && at_end) || unrec == 3) {
                    res[p] = r.pick(std::vector<char>{'X', 'B', 'z', '-', '*', '9', '\t', '\xb5'});
                }
            }
            rec += res;
            if (scans) scanned_yet = true;
            if (r.chance(0.1)) rec += " " + random_junk(r, r.range(0, 30));  // ignored tail
            if (len > 4980) *label += "long ";
        }
        if (i == nrec && !final_eol && r.chance(0.3)) {
            rec += "\r";  // not before a line feed: an ordinary character
            *label += "cr-at-end ";
        }
        file += rec;
        if (i < nrec || final_eol) {
            const bool crlf = eol_style == 1 || (eol_style == 2 && r.chance(0.5));
            file += crlf ? "\r\n" : "\n";
        }
    }
    if (!final_eol) *label += "no-final-lf ";
    if (eol_style != 0) *label += "crlf ";
    if (st.unrecognised_start) *label += "unrec-start ";
    return file;
}

}  // namespace

Case generate(std::uint64_t seed) {
    Rng r(seed);
    Case c;
    c.seed = seed;
    Design d = design_network(r);
    c.label = d.regime + " hot=" + kResidues[d.hot - 1] + " ";

    // The used values: w(0..780, 1..3) and w2(0..3, 1).
    const double fancy = r.pick(std::vector<double>{0.0, 0.1, 0.5, 1.0});
    WeightFile w1{kValues1, {}};
    WeightFile w2{kValues2, {}};
    for (int n = 1; n <= 3; ++n) {
        for (int q = 0; q <= 780; ++q) {
            const float v = w_at(d, q, n);
            if (v != 0.0f || !r.chance(0.9)) {
                w1.items[static_cast<size_t>((n - 1) * kRows + q)] = value_text(r, v, fancy);
            }
        }
    }
    for (int n = 0; n <= 3; ++n) w2.items[static_cast<size_t>(n)] = value_text(r, d.w2[n], fancy);
    if (!d.w2_bias_text.empty()) w2.items[0] = d.w2_bias_text;

    // Odd values outside the used block change nothing.
    if (r.chance(0.4)) {
        for (int i = r.range(1, 40); i > 0; --i) {
            const int n = r.range(1, 1000);
            const int q = n <= 3 ? r.range(781, 1000) : r.range(0, 1000);
            w1.items[static_cast<size_t>((n - 1) * kRows + q)] = odd_unused_text(r);
        }
        for (int i = r.range(1, 10); i > 0; --i) {
            w2.items[static_cast<size_t>(r.range(4, static_cast<int>(kValues2) - 1))] = odd_unused_text(r);
        }
        w1.items[kValues1 - 1] = odd_unused_text(r);
        c.label += "odd-unused ";
    }
    // A value of more than 64 KiB of digits is still a value.
    if (r.chance(0.01)) {
        const std::string digits = "0." + std::string(70000, '0') + "1";
        if (r.chance(0.5)) {
            w2.items[static_cast<size_t>(r.range(0, 3))] = digits;
        } else {
            w1.items[static_cast<size_t>(r.range(0, static_cast<int>(kValues1) - 1))] = digits;
        }
        c.label += "long-item ";
    }

    // Error cases: a value short, an item that is not a number, an empty
    // value, a separator that is none, a missing file, a folder where a file
    // is expected.
    size_t written1 = kValues1;
    size_t written2 = kValues2;
    std::map<size_t, std::string> forced1;
    std::map<size_t, std::string> forced2;
    bool lead_comma1 = false;
    std::string missing;
    const bool error = r.chance(0.07);
    if (error) {
        const bool first = r.chance(0.6);
        WeightFile& wf = first ? w1 : w2;
        std::map<size_t, std::string>& forced = first ? forced1 : forced2;
        const std::string which = first ? "w1" : "w2";
        const size_t anywhere = 1 + static_cast<size_t>(r.next() % (wf.count - 1));
        const size_t at = r.chance(0.5) ? static_cast<size_t>(r.range(1, 780)) : anywhere;
        switch (r.range(0, 8)) {
            case 0:
                (first ? written1 : written2) -= 1;
                c.label += "error-short-" + which + " ";
                break;
            case 1:
                wf.items[at] = r.pick(kBadItems);
                c.label += "error-item-" + which + "@" + std::to_string(at) + " ";
                break;
            case 2:
                forced[at] = r.pick(std::vector<std::string>{",,", ", ,", ",\n,", " ,\t, ", ",\r\n ,"});
                c.label += "error-empty-" + which + "@" + std::to_string(at) + " ";
                break;
            case 3:
                if (first) {
                    lead_comma1 = true;
                    c.label += "error-leading-comma ";
                } else {
                    wf.items[wf.count - 1] = "0" + r.pick(std::vector<std::string>{"x", "..", "e", "#"});
                    c.label += "error-last-item ";
                }
                break;
            case 4:
                forced[at] = r.pick(std::vector<std::string>{"\f", " \v ", "\n\f\n", "\x01"});
                c.label += "error-separator-" + which + "@" + std::to_string(at) + " ";
                break;
            case 5:
                missing = first ? "Weights1" : "Weights2";
                c.label += "error-missing-" + missing + " ";
                break;
            case 6:
                missing = "STDIN";
                c.label += "error-missing-stdin ";
                break;
            case 7:
                c.dirs.push_back(r.pick(std::vector<std::string>{"TestingResult.dat", "STDOUT", "Tempor.dat"}));
                c.label += "error-folder-" + c.dirs.back() + " ";
                break;
            default:
                missing = r.pick(std::vector<std::string>{"STDIN", "Weights1", "Weights2"});
                c.dirs.push_back(missing);
                c.label += "error-folder-" + missing + " ";
                break;
        }
    }

    if (missing != "Weights1") {
        c.files.emplace_back(
            "Weights1", render_weights(r, w1, written1, trailer_text(r, written1 == kValues1), forced1, lead_comma1));
    }
    if (missing != "Weights2") {
        c.files.emplace_back("Weights2",
                             render_weights(r, w2, written2, trailer_text(r, written2 == kValues2), forced2, false));
    }
    // Files of many records at fixed seeds, so that every run of a few
    // hundred seeds has some: record numbers from 10000 on show asterisks in
    // the report, and more than 30000 records are read like the others.
    const int many_records = seed % 1000 == 150 ? 30001 : seed % 100 == 37 ? 10000 : 0;
    std::string stdin_file = make_sequence_file(r, d, many_records, &c.label);
    if (missing != "STDIN") c.files.emplace_back("STDIN", std::move(stdin_file));

    // Old content in output files: kept until this run writes a line.
    if (r.chance(error ? 0.5 : 0.15)) {
        for (const char* name : {"TestingResult.dat", "STDOUT", "Tempor.dat"}) {
            const bool is_dir = !c.dirs.empty() && c.dirs.front() == name;
            if (!is_dir && r.chance(0.6)) {
                std::string old;
                for (int i = r.range(1, 60); i > 0; --i) {
                    old += "old content of an earlier run " + std::to_string(i) + "\n";
                }
                if (r.chance(0.3)) old += "no final line feed";
                c.files.emplace_back(name, old);
            }
        }
        c.label += "old-outputs ";
    }
    if (r.chance(0.08)) {
        c.args = r.pick(
            std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"STDIN", "out"}, {"-v", "7"}, {"Weights1"}});
        c.label += "args ";
    }
    return c;
}

}  // namespace casegen
