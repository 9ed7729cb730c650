// make-example: writes the bundled example run of testingShift1 into a folder:
// the weight files "Weights1" and "Weights2" and the sequence file "STDIN".
// Every byte is fixed: the same program always writes the same three files.
//
// The example network is constructed, not trained. It scores a window high
// when the window's centre (slot 20, which reads position k+19 of window k
// under every shift pattern) holds the motif
//
//     slot   17   18   19   20   21   22   23
//            o    h    h    W    h    h    o
//
// where h is a hydrophobic residue (I, L, V, F or M) and o is anything but a
// proline or a charged residue (P, D, E, K, R). Residue code a of slot p is
// network input (p-1)*20 + a. Only w(0..780, 1..3) and w2(0..3, 1) are
// non-zero:
//
//   hidden unit 1, tryptophan at the centre:  bias -10, +20 for W in slot 20.
//     Sum +10 with the W (output 0.89996), -10 without (0.10004).
//   hidden unit 2, hydrophobic flanks:  bias -35, +10 for each of I, L, V, F,
//     M in slots 18, 19, 21 and 22. Sum +5 with all four (0.89465), -5 or
//     less with three or fewer (0.10535 or less).
//   hidden unit 3, breakers:  bias -5, +10 for each of P, D, E, K, R in slots
//     17 and 23, +0.5 for each of them in slots 15, 16, 24 and 25. Sum -5
//     with none (0.10535), -3 with four in the outer slots (0.13793), +5 or
//     more with one in slot 17 or 23 (0.89465 or more).
//   output:  bias -66, +40 x unit 1, +40 x unit 2, -40 x unit 3.
//
// A window with the motif sums to between +0.27 and +1.57 at the output and
// scores between 0.553 and 0.762, lower the more prolines and charged
// residues stand in slots 15, 16, 24 and 25. Every other window sums to -30
// or less and scores exactly 0.1, the lowest output of the network, below the
// hit threshold 0.101. Because only a W in slot 20 makes unit 1 fire, each W
// gives at most one hit: window W-19, reported at position W-1. The best of
// the four shift patterns is the one under which the motif is complete; each
// planted motif below is complete under exactly one pattern.
//
// The shift patterns move the flank slots: under patterns 3 and 4 slots
// 17-19 read positions W-4..W-2, under patterns 2 and 4 slots 21-23 read
// W+2..W+4. A motif with one inserted residue between the W and its left
// flank (plant kind 'L') is found under pattern 3, one with the insert on the
// right (kind 'R') under pattern 2, one with both (kind 'B') under pattern 4.
//
// The sequences are protein-like background drawn with natural amino-acid
// frequencies from a fixed seeded generator, with motifs planted at fixed
// positions (the plan table below). Decoys show what the network rejects: a W
// whose flank ends in a proline ('p') or starts with a charged residue ('k'),
// a lone W without hydrophobic flanks ('w'), hydrophobic flanks around an
// alanine ('f'), a W with only three hydrophobic flanks ('t'). A background W
// that happens to complete the motif, or that stands within 8 residues of an
// X, is drawn again, so the hits are exactly the planted motifs. Every
// record is checked against the motif rule before anything is written.

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/options.hpp"
#include "testingshift1/io/safe_output.hpp"
#include "common/tool_entry.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/residues.hpp"

namespace {

// The help text; the threshold comes from the program's constant.
std::string help_text() {
    char thresh[32];
    const auto thresh_end = std::to_chars(thresh, thresh + sizeof thresh, ts1::thresh).ptr;
    return std::string(R"(Usage: make-example [FOLDER]
  or:  make-example --plan
  or:  make-example --help

Writes the example run of testingShift1 into FOLDER (default: the current
folder), creating it when missing: "Weights1" (1,001,000 values, w(0:1000,
1:1000), first index fastest), "Weights2" (2,002 values, w2(0:1000, 1:2)) and
"STDIN" (32 sequences named >EX001 to >EX032). Run testingShift1 in FOLDER.
The files are the same on every run. --plan lists the planted motifs.

The network is constructed, not trained. A window scores 0.55 to 0.76 when
its centre slot 20 (position k+19 of window k) holds a tryptophan W, slots 18,
19, 21 and 22 hold hydrophobic residues (I, L, V, F, M) and slots 17 and 23
hold no proline or charged residue (P, D, E, K, R); each P, D, E, K or R in
slots 15, 16, 24 and 25 lowers the score a little. Every other window scores
exactly 0.1, below the hit threshold )") +
           std::string(thresh, thresh_end) + R"(.
  hidden unit 1  W at the centre     bias -10, +20 for W in slot 20
  hidden unit 2  hydrophobic flanks  bias -35, +10 per I/L/V/F/M in 18,19,21,22
  hidden unit 3  breakers            bias  -5, +10 per P/D/E/K/R in 17 and 23,
                                               +0.5 per P/D/E/K/R in 15,16,24,25
  output                             bias -66, +40 unit 1, +40 unit 2,
                                               -40 unit 3
All other weights are 0. A motif at W position P is the hit of window P-19,
reported at position P-1. The shift patterns find motifs with one residue
inserted between the W and its left flank (pattern 3), its right flank
(pattern 2) or both (pattern 4).

The sequences have natural amino-acid composition. Some carry the motif at
regular spacings (a repeat is reported), some irregularly or once or twice
(hits, no repeat), some only decoys or nothing (no hits). >EX008 and >EX018
are in lower case, >EX012 and >EX027 contain X.
)";
}

constexpr int per_line = 13;  // values per line of the weight files; 1001 = 77 lines per column

constexpr std::string_view letters = ts1::residue_letters;
constexpr std::string_view hydrophobic = "ILVFM";
constexpr std::string_view breakers = "PDEKR";
constexpr std::string_view neutral = "AGSTNQ";  // neither hydrophobic nor breaker
constexpr std::string_view spacer = "GSA";      // an inserted residue

// The network input that residue c in slot `slot` sets.
int input_of(int slot, char c) { return ts1::input_index(slot, ts1::residue_code(static_cast<unsigned char>(c))); }

// The motif's slots: the centre and the slots around it.
constexpr int centre = ts1::ncen;

// Window k's centre slot reads position k + centre - 1 under every pattern.
constexpr int window_centred_on(int c) { return c - centre + 1; }

// Where the hit of the window centred on a W at position c is reported.
constexpr int hit_position(int c) { return ts1::window_residue(window_centred_on(c)); }

// Natural amino-acid frequencies, per 10,000 residues, in the order of letters.
constexpr std::array<int, ts1::ncodes> frequency = {825, 137, 545, 675, 386, 707, 227, 596, 584, 966,
                                                    242, 406, 470, 393, 553, 656, 534, 687, 108, 292};

// splitmix64: a fixed generator, so the background is the same everywhere.
class splitmix64 {
public:
    explicit splitmix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>((next() >> 11) % static_cast<std::uint64_t>(n)); }
    char pick(std::string_view from) { return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))]; }
    char residue() {
        int total = 0;
        for (int f : frequency) total += f;
        int r = below(total);
        for (std::size_t a = 0; a < frequency.size(); ++a) {
            if (r < frequency[a]) return letters[a];
            r -= frequency[a];
        }
        return letters.back();
    }

private:
    std::uint64_t state_;
};

// A planted motif: the position of its centre residue and its kind.
//   'C' o h h W h h o        complete under pattern 1
//   'L' o h h s W h h o      complete under pattern 3 (s: inserted residue)
//   'R' o h h W s h h o      complete under pattern 2
//   'B' o h h s W s h h o    complete under pattern 4
//   'p' o h h W h h P        decoy: proline in slot 23
//   'k' K h h W h h o        decoy: charged residue in slot 17
//   'w' s W s                decoy: lone W
//   'f' o h h A h h o        decoy: flanks without W
//   't' o h h W h s o        decoy: three hydrophobic flanks
struct motif_plant {
    int pos;
    char kind;
};

struct example_record {
    const char* name;
    int length;
    bool lower;
    std::vector<motif_plant> plants;
    std::vector<int> xs;  // positions of an X
};

std::vector<motif_plant> periodic(int first, int spacing, int copies, std::string_view kinds) {
    std::vector<motif_plant> out;
    for (int i = 0; i < copies; ++i)
        out.push_back({first + i * spacing, kinds[static_cast<std::size_t>(i) % kinds.size()]});
    return out;
}

std::vector<motif_plant> motifs(std::initializer_list<int> positions, char kind = 'C') {
    std::vector<motif_plant> out;
    for (int p : positions) out.push_back({p, kind});
    return out;
}

std::vector<motif_plant> operator+(std::vector<motif_plant> a, const std::vector<motif_plant>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The plan. Hit positions are the planted W positions minus 1.
std::vector<example_record> plan() {
    return {
        {">EX001", 412, false, periodic(60, 40, 6, "C"), {}},      // repeat 40 from 59
        {">EX002", 180, false, {}, {}},                            // no motif
        {">EX003", 95, false, motifs({48}), {}},                   // one hit
        {">EX004", 640, false, periodic(100, 25, 8, "CLRB"), {}},  // repeat 25 from 99, all patterns
        {">EX005", 260, false, {}, {}},
        {">EX006", 350, false, {{90, 'C'}, {250, 'R'}}, {}},  // two hits
        {">EX007",
         520,
         false,  // gaps 25 65 140 30: no repeat
         {{70, 'C'}, {95, 'L'}, {160, 'C'}, {300, 'B'}, {330, 'C'}},
         {}},
        {">EX008", 300, true, periodic(50, 33, 5, "C"), {}},  // lower case, repeat 33 from 49
        {">EX009",
         160,
         false,  // decoys only
         {{30, 'p'}, {55, 'k'}, {80, 'w'}, {105, 'f'}, {125, 't'}},
         {}},
        {">EX010", 720, false, motifs({40, 120, 180, 240, 300, 360}), {}},  // gaps 80 60: repeat 60 from 119
        {">EX011", 64, false, {}, {}},
        {">EX012", 480, false, periodic(80, 47, 5, "C"), {30, 200, 400}},  // X, repeat 47 from 79
        {">EX013", 200, false, motifs({70, 84, 98}), {}},                  // gap 14 is too narrow: no repeat
        {">EX014", 210, false, motifs({70, 85, 100}), {}},                 // gap 15: repeat 15 from 69
        {">EX015", 560, false, motifs({100, 138, 182, 223, 262}), {}},     // gaps 38 44: repeat 38 from 99
        {">EX016", 800, false, {}, {}},
        {">EX017",
         330,
         false,  // decoys and one hit
         {{40, 'w'}, {70, 'p'}, {100, 't'}, {150, 'C'}, {200, 'k'}, {250, 'f'}},
         {}},
        {">EX018", 250, true, {}, {}},                       // lower case, no motif
        {">EX019", 430, false, motifs({60, 90, 134}), {}},   // gaps 30 44 differ by 14: no repeat
        {">EX020", 430, false, motifs({60, 90, 133}), {}},   // gaps 30 43 differ by 13: repeat 30 from 59
        {">EX021", 150, false, {{50, 'C'}, {90, 'L'}}, {}},  // two hits
        {">EX022", 700, false, {}, {}},
        {">EX023", 380, false, periodic(70, 52, 5, "B"), {}},  // repeat 52 from 69, pattern 4
        {">EX024", 120, false, {}, {}},
        {">EX025", 600, false, motifs({200, 229, 258}), {}},  // three copies: repeat 29 from 199
        {">EX026", 90, false, {{45, 'L'}}, {}},               // one hit, pattern 3
        {">EX027", 340, false, {}, {100, 250}},               // X, no motif
        {">EX028",
         460,
         false,  // decoys and two hits
         {{80, 'C'}, {150, 'p'}, {200, 'w'}, {300, 'R'}},
         {}},
        {">EX029", 270, false, {}, {}},
        {">EX030",
         760,
         false,  // decoys, then repeat 58 from 149
         motifs({60}, 'f') + motifs({100}, 'k') + periodic(150, 58, 8, "CR"),
         {}},
        {">EX031", 75, false, {}, {}},
        {">EX032", 540, false, motifs({100, 118}), {}},  // two hits 18 apart
    };
}

bool is_hit_kind(char kind) { return kind == 'C' || kind == 'L' || kind == 'R' || kind == 'B'; }

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// The motif rule of the constructed network: does the window centred on
// position c (1-based) complete the motif under some shift pattern?
bool fires(const std::string& s, int c) {
    const int k = window_centred_on(c);
    if (k < 1 || k > ts1::window_count(s.size())) return false;  // no such window
    if (s[static_cast<std::size_t>(c - 1)] != 'W') return false;
    for (int m = 1; m <= ts1::nshift; ++m) {
        // The residue that slot `centre + offset` reads under pattern m.
        auto at = [&](int offset) { return s[static_cast<std::size_t>(ts1::ipos(m, centre + offset) + k - 2)]; };
        if (in(hydrophobic, at(-2)) && in(hydrophobic, at(-1)) && in(hydrophobic, at(1)) && in(hydrophobic, at(2)) &&
            !in(breakers, at(-3)) && !in(breakers, at(3)))
            return true;
    }
    return false;
}

// Writes the residues of a plant into s and marks them fixed; the rest
// stays background.
void plant(std::string& s, std::vector<bool>& fixed, const motif_plant& pl, splitmix64& rng) {
    auto set = [&](int offset, char c) {
        s[static_cast<std::size_t>(pl.pos + offset - 1)] = c;
        fixed[static_cast<std::size_t>(pl.pos + offset)] = true;
    };
    auto left = [&](int at) {  // o h h ending at offset at
        set(at - 2, rng.pick(neutral));
        set(at - 1, rng.pick(hydrophobic));
        set(at, rng.pick(hydrophobic));
    };
    auto right = [&](int at) {  // h h o starting at offset at
        set(at, rng.pick(hydrophobic));
        set(at + 1, rng.pick(hydrophobic));
        set(at + 2, rng.pick(neutral));
    };
    set(0, 'W');
    switch (pl.kind) {
        case 'C':
            left(-1);
            right(1);
            break;
        case 'L':
            left(-2);
            set(-1, rng.pick(spacer));
            right(1);
            break;
        case 'R':
            left(-1);
            set(1, rng.pick(spacer));
            right(2);
            break;
        case 'B':
            left(-2);
            set(-1, rng.pick(spacer));
            set(1, rng.pick(spacer));
            right(2);
            break;
        case 'p':
            left(-1);
            right(1);
            set(3, 'P');
            break;
        case 'k':
            left(-1);
            right(1);
            set(-3, rng.pick("DEKR"));
            break;
        case 'w':
            set(-2, rng.pick(spacer));
            set(-1, rng.pick("DEKRNQ"));
            set(1, rng.pick("DEKRNQ"));
            set(2, rng.pick(spacer));
            break;
        case 'f':
            left(-1);
            right(1);
            set(0, 'A');
            break;
        case 't':
            left(-1);
            right(1);
            set(2, rng.pick(spacer));
            break;
        default:
            throw std::logic_error("unknown plant kind");
    }
}

std::string build(const example_record& r, splitmix64& rng) {
    std::string s;
    for (int i = 0; i < r.length; ++i) s += rng.residue();
    std::vector<bool> fixed(static_cast<std::size_t>(r.length) + 1, false);
    for (const motif_plant& pl : r.plants) plant(s, fixed, pl, rng);
    for (int x : r.xs) {
        s[static_cast<std::size_t>(x - 1)] = 'X';
        fixed[static_cast<std::size_t>(x)] = true;
    }
    auto near_x = [&](int c) {
        for (int x : r.xs)
            if (std::abs(x - c) <= 8) return true;
        return false;
    };
    // An X takes the code of the residue encoded before it, so keep every W
    // away from X; redraw background W that complete the motif by chance.
    for (bool changed = true; changed;) {
        changed = false;
        for (int c = 1; c <= r.length; ++c) {
            if (fixed[static_cast<std::size_t>(c)] || s[static_cast<std::size_t>(c - 1)] != 'W') continue;
            if (!fires(s, c) && !near_x(c)) continue;
            char n = 'W';
            while (n == 'W') n = rng.residue();
            s[static_cast<std::size_t>(c - 1)] = n;
            changed = true;
        }
    }
    // The hits must be exactly the planted motifs.
    for (int c = 1; c <= r.length; ++c) {
        bool planted = false;
        for (const motif_plant& pl : r.plants) planted = planted || (pl.pos == c && is_hit_kind(pl.kind));
        if (fires(s, c) != planted || (s[static_cast<std::size_t>(c - 1)] == 'W' && near_x(c)))
            throw std::logic_error(std::string(r.name) + ": the plan does not give the intended hits at " +
                                   std::to_string(c));
    }
    if (r.lower)
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// w(q, n), w2(q, o): the constructed weights; everything else is 0.
struct example_weights {
    std::vector<std::string> w = std::vector<std::string>(static_cast<std::size_t>(ts1::w_values), "0");
    std::vector<std::string> w2 = std::vector<std::string>(static_cast<std::size_t>(ts1::w2_values), "0");
    std::string& at(int q, int n) { return w[static_cast<std::size_t>((n - 1) * ts1::w_rows + q)]; }
    std::string& at2(int q, int o) { return w2[static_cast<std::size_t>((o - 1) * ts1::w2_rows + q)]; }
};

example_weights network() {
    example_weights ws;
    ws.at(0, 1) = "-10";
    ws.at(input_of(centre, 'W'), 1) = "20";
    ws.at(0, 2) = "-35";
    for (int offset : {-2, -1, 1, 2})
        for (char c : hydrophobic) ws.at(input_of(centre + offset, c), 2) = "10";
    ws.at(0, 3) = "-5";
    for (int offset : {-3, 3})
        for (char c : breakers) ws.at(input_of(centre + offset, c), 3) = "10";
    for (int offset : {-5, -4, 4, 5})
        for (char c : breakers) ws.at(input_of(centre + offset, c), 3) = "0.5";
    ws.at2(0, 1) = "-66";
    ws.at2(1, 1) = "40";
    ws.at2(2, 1) = "40";
    ws.at2(3, 1) = "-40";
    return ws;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    ts1::io::safe_output out(path.string(), {});
    out.write(text);
    out.commit();
}

std::string matrix_text(const std::vector<std::string>& values) {
    std::string text;
    text.reserve(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += values[i];
        text += (i + 1) % per_line == 0 || i + 1 == values.size() ? '\n' : ' ';
    }
    return text;
}

void list_plan() {
    for (const example_record& r : plan()) {
        std::cout << r.name << "  length " << r.length << (r.lower ? ", lower case" : "");
        if (!r.xs.empty()) std::cout << ", X at";
        for (int x : r.xs) std::cout << ' ' << x;
        std::cout << '\n';
        for (const motif_plant& pl : r.plants)
            std::cout << "    " << (is_hit_kind(pl.kind) ? "motif" : "decoy") << " '" << pl.kind << "' W at " << pl.pos
                      << (is_hit_kind(pl.kind) ? ", hit at " + std::to_string(hit_position(pl.pos)) : "") << '\n';
    }
}

void make(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    splitmix64 rng(20240611);
    std::string stdin_text;
    for (const example_record& r : plan()) {
        stdin_text += r.name;
        stdin_text += ' ';
        stdin_text += build(r, rng);
        stdin_text += '\n';
    }
    const example_weights ws = network();
    write_file(folder / "Weights1", matrix_text(ws.w));
    write_file(folder / "Weights2", matrix_text(ws.w2));
    write_file(folder / "STDIN", stdin_text);
}

void run(const std::vector<std::string_view>& args) {
    bool plan_wanted = false;
    const std::vector<std::string> operands = tools::option_parser().flag('\0', "plan", plan_wanted).parse(args);
    if (operands.size() > 1)
        throw tools::usage_error("more than one folder named (" + operands[0] + ", " + operands[1] + ")");
    if (plan_wanted) {
        if (!operands.empty()) throw tools::usage_error("--plan takes no folder");
        list_plan();
        return;
    }
    make(operands.empty() ? std::filesystem::path(".") : std::filesystem::path(operands[0]));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string help = help_text();
    return tools::run_tool({"make-example", help}, argc, argv, run);
}
