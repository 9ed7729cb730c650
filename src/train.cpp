#include "testingshift1/train.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include "parallel_for.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/pipeline.hpp"
#include "testingshift1/residues.hpp"
#include "testingshift1/scan.hpp"

namespace ts1 {

const double hit_sum =
    std::log(((double{thresh} - score_low) / score_span) / (1.0 - (double{thresh} - score_low) / score_span));

namespace {

using clock_type = std::chrono::steady_clock;

// Windows held at a time for shuffling (about 40 MB), windows per block of
// a batch's gradient, and Adam's constants.
constexpr std::size_t shuffle_windows = std::size_t{1} << 18;
constexpr std::size_t block_windows = 256;
constexpr double adam_beta1 = 0.9;
constexpr double adam_beta2 = 0.999;
constexpr double adam_epsilon = 1e-8;

// ---------------------------------------------------------------- random numbers

// splitmix64's finaliser: a counter-based generator, so that any draw is a
// function of the seed and where it is drawn, not of the order of drawing.
constexpr std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}
constexpr std::uint64_t mix(std::uint64_t a, std::uint64_t b) { return mix(mix(a) ^ b); }
double unit_interval(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// Purposes of the draws, kept apart in the hash.
enum draw : std::uint64_t { draw_holdout = 1, draw_init = 2, draw_shuffle = 3, draw_negative = 4 };

class rng {
public:
    explicit rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() { return mix(state_++); }
    double uniform() { return unit_interval(next()); }
    double normal() {
        const double u1 = 1.0 - uniform();  // (0, 1]
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(uniform() * static_cast<double>(n)); }

private:
    std::uint64_t state_;
};

bool held_out(std::string_view id, const train_options& opt) {
    return unit_interval(mix(mix(opt.seed, draw_holdout), identifier_hash(id))) < opt.holdout;
}

// ---------------------------------------------------------------- windows

// slot_offset[m][p]: window k's slot p+1 under pattern m+1 reads position k + this.
constexpr std::array<std::array<int, nwin>, nshift> make_slot_offsets() {
    std::array<std::array<int, nwin>, nshift> t{};
    for (int m = 1; m <= nshift; ++m)
        for (int p = 1; p <= nwin; ++p)
            t[static_cast<std::size_t>(m - 1)][static_cast<std::size_t>(p - 1)] = ipos(m, p) - 1;
    return t;
}
constexpr auto slot_offset = make_slot_offsets();

// A window to train on: the code of every slot under every pattern, as the
// scan's encoder calls give them, and its class.
struct train_window {
    std::array<std::array<std::uint8_t, nwin>, nshift> codes;
    std::uint8_t positive;
};

enum class window_class { positive, negative, neither };

// The residue codes of a protein, position 0 (a blank) first.
void code_positions(std::string_view seq, std::vector<std::uint8_t>& rc) {
    rc.resize(seq.size() + 1);
    rc[0] = 0;
    for (std::size_t q = 1; q <= seq.size(); ++q)
        rc[q] = static_cast<std::uint8_t>(residue_code(static_cast<unsigned char>(seq[q - 1])));
}

// The slot codes of window k, carrying `code` from call to call in the
// scan's order: windows, then patterns, then slots.
void window_codes(const std::uint8_t* rc, int k, int& code, train_window& w) {
    for (std::size_t m = 0; m < nshift; ++m) {
        for (std::size_t p = 0; p < nwin; ++p) {
            const int c = rc[k + slot_offset[m][p]];
            if (c != 0) code = c;
            w.codes[m][p] = static_cast<std::uint8_t>(code);
        }
    }
}

// Calls f(window, class) for every window of a protein, in window order,
// with `code` carried as the scan carries it.
template <class F>
void for_each_window(std::string_view seq, const protein_sites& sites, int exclude, int& code, F&& f) {
    thread_local std::vector<std::uint8_t> rc;
    const int in1 = window_count(seq.size());
    if (in1 <= 0) return;
    code_positions(seq, rc);
    train_window w;
    std::size_t near_from = 0, fit_from = 0;
    for (int k = 1; k <= in1; ++k) {
        window_codes(rc.data(), k, code, w);
        const long c = window_centre(k);
        while (near_from < sites.all.size() && sites.all[near_from] < c - exclude) ++near_from;
        while (fit_from < sites.fitting.size() && sites.fitting[fit_from] < c) ++fit_from;
        window_class cls = window_class::negative;
        if (fit_from < sites.fitting.size() && sites.fitting[fit_from] == c) {
            cls = window_class::positive;
        } else if (near_from < sites.all.size() && sites.all[near_from] <= c + exclude) {
            cls = window_class::neither;
        }
        w.positive = cls == window_class::positive ? 1 : 0;
        f(w, cls, k);
    }
}

// ---------------------------------------------------------------- the network being trained

constexpr std::size_t table_entries = static_cast<std::size_t>(nwin * (ncodes + 1));
constexpr std::size_t table_params = static_cast<std::size_t>(nwin * ncodes * nhid);
constexpr std::size_t bias_param = table_params;              // nhid bias weights
constexpr std::size_t output_param = bias_param + nhid;       // w2(0..3, 1)
constexpr std::size_t param_count = output_param + nhid + 1;  // 2,347

constexpr std::size_t param_of(int p, int c, int n) {
    return (static_cast<std::size_t>((p - 1) * ncodes + (c - 1))) * nhid + static_cast<std::size_t>(n);
}

// The weights in the layout the passes read: per slot and code the three
// units' weights in lanes, code 0 (no residue recognised yet) adding +0.0.
struct model {
    std::vector<lanes> table = std::vector<lanes>(table_entries, lanes{0, 0, 0, 0});
    lanes bias{0, 0, 0, 0};
    std::array<float, nhid + 1> w2{};

    explicit model(const weights& wt) {
        for (int p = 1; p <= nwin; ++p)
            for (int c = 1; c <= ncodes; ++c)
                for (int n = 0; n < nhid; ++n) table[window_net::entry(p, c)][n] = wt.W(input_index(p, c), n + 1);
        for (int n = 0; n < nhid; ++n) bias[n] = wt.W(0, n + 1) * ts1::bias;
        for (int o = 0; o <= nhid; ++o) w2[static_cast<std::size_t>(o)] = wt.W2(o, 1);
    }

    weights to_weights() const {
        weights wt;
        wt.w.assign(static_cast<std::size_t>(w_kept), 0.0f);
        wt.w2.assign(static_cast<std::size_t>(w2_kept), 0.0f);
        for (int n = 0; n < nhid; ++n) {
            float* col = wt.w.data() + static_cast<std::size_t>(n * w_rows);
            col[0] = bias[n];
            for (int p = 1; p <= nwin; ++p)
                for (int c = 1; c <= ncodes; ++c) col[input_index(p, c)] = table[window_net::entry(p, c)][n];
        }
        for (int o = 0; o <= nhid; ++o) wt.w2[static_cast<std::size_t>(o)] = w2[static_cast<std::size_t>(o)];
        return wt;
    }

    // Parameter i of the optimiser's flat order: the table's entries unit by
    // unit, then the biases, then the output weights. Read and written by
    // value, since an element of a vector-extension type has no reference.
    float param(std::size_t i) const {
        if (i >= output_param) return w2[i - output_param];
        if (i >= bias_param) return bias[i - bias_param];
        return table[table_entry(i)][i % nhid];
    }
    void set_param(std::size_t i, float v) {
        if (i >= output_param) {
            w2[i - output_param] = v;
        } else if (i >= bias_param) {
            bias[i - bias_param] = v;
        } else {
            table[table_entry(i)][i % nhid] = v;
        }
    }

private:
    static std::size_t table_entry(std::size_t i) {
        const int slot_code = static_cast<int>(i / nhid);
        return window_net::entry(slot_code / ncodes + 1, slot_code % ncodes + 1);
    }
};

// Loss and gradient sums of a block of windows.
struct gradient {
    std::vector<double> g = std::vector<double>(param_count, 0.0);
    double loss = 0.0;    // sum of weight × cross-entropy
    double weight = 0.0;  // sum of weights

    void clear() {
        std::fill(g.begin(), g.end(), 0.0);
        loss = 0.0;
        weight = 0.0;
    }
    void add(const gradient& o) {
        for (std::size_t i = 0; i < param_count; ++i) g[i] += o.g[i];
        loss += o.loss;
        weight += o.weight;
    }
};

// Class weights that make each class count half, with an average weight of 1.
struct class_weights {
    double positive = 1.0, negative = 1.0;
    class_weights() = default;
    class_weights(double p, double n) {
        if (p > 0 && n > 0) {
            positive = (p + n) / (2.0 * p);
            negative = (p + n) / (2.0 * n);
        }
    }
};

// -log sigmoid(u) and -log(1 - sigmoid(u)) without overflow.
double softplus(double u) { return u > 0 ? u + std::log1p(std::exp(-u)) : std::log1p(std::exp(u)); }
double logistic(double u) { return u >= 0 ? 1.0 / (1.0 + std::exp(-u)) : std::exp(u) / (1.0 + std::exp(u)); }

// A window's sums under the four patterns.
struct forward {
    std::array<float, nshift> z{};
    std::array<std::array<float, nhid>, nshift> h{};
    std::size_t best = 0;  // the first pattern with the largest output sum
};

// One window forward, in float as the scan computes it: the hidden sums
// slot by slot from the bias, each hidden output by the network's sigmoid,
// the output sum unit by unit.
forward forward_pass(const model& md, const train_window& w) {
    forward f;
    auto& z = f.z;
    auto& h = f.h;
    for (std::size_t m = 0; m < nshift; ++m) {
        lanes s = md.bias;
        const std::uint8_t* codes = w.codes[m].data();
        for (int p = 1; p <= nwin; ++p) s = md.table[window_net::entry(p, codes[p - 1])] + s;
        float out = md.w2[0] * ts1::bias;
        for (int n = 0; n < nhid; ++n) {
            h[m][static_cast<std::size_t>(n)] = sigmoid(s[n]);
            out = md.w2[static_cast<std::size_t>(n) + 1] * h[m][static_cast<std::size_t>(n)] + out;
        }
        z[m] = out;
    }
    for (std::size_t m = 1; m < nshift; ++m) f.best = z[m] > z[f.best] ? m : f.best;
    return f;
}

// The output sum of the best pattern: its sigmoid is the scan's best score,
// since every step of the sigmoid rounds monotonically.
float best_sum(const model& md, const train_window& w) {
    const forward f = forward_pass(md, w);
    return f.z[f.best];
}

// One window forward and, if `g` is given, backward through the pattern
// with the largest output sum into g. Returns the window's weighted loss.
double pass(const model& md, const train_window& w, const class_weights& cw, gradient* g) {
    const forward f = forward_pass(md, w);
    const auto& h = f.h;
    const std::size_t best = f.best;
    const double u = double{f.z[best]} - hit_sum;
    const double weight = w.positive ? cw.positive : cw.negative;
    const double loss = weight * (w.positive ? softplus(-u) : softplus(u));
    if (g == nullptr) return loss;
    g->loss += loss;
    g->weight += weight;
    const double dz = weight * (logistic(u) - (w.positive ? 1.0 : 0.0));
    g->g[output_param] += dz;
    const std::uint8_t* codes = w.codes[best].data();
    for (int n = 0; n < nhid; ++n) {
        const double hn = h[best][static_cast<std::size_t>(n)];
        g->g[output_param + 1 + static_cast<std::size_t>(n)] += dz * hn;
        // d hidden / d sum = 0.8 σ (1 - σ) with σ = (h - 0.1) / 0.8.
        const double ds = dz * md.w2[static_cast<std::size_t>(n) + 1] * (hn - double{score_low}) *
                          (double{score_high} - hn) / double{score_span};
        g->g[bias_param + static_cast<std::size_t>(n)] += ds;
        for (int p = 1; p <= nwin; ++p) {
            const int c = codes[p - 1];
            if (c != 0) g->g[param_of(p, c, n)] += ds;
        }
    }
    return loss;
}

// The gradient of windows in blocks of block_windows, each block summed in
// window order into its own sums, the blocks then added in block order: the
// same bits on any number of threads.
class block_gradients {
public:
    explicit block_gradients(int threads) : threads_(threads) {}

    // The sums over `windows` (with `backward`, the gradient too).
    const gradient& sum(const model& md, std::span<const train_window> windows, const class_weights& cw,
                        bool backward) {
        const std::size_t blocks = (windows.size() + block_windows - 1) / block_windows;
        if (blocks_.size() < blocks) blocks_.resize(blocks);
        parallel_for(blocks, threads_, [&](std::size_t b) {
            gradient& g = blocks_[b];
            g.clear();
            const std::size_t end = std::min(windows.size(), (b + 1) * block_windows);
            for (std::size_t i = b * block_windows; i < end; ++i) {
                if (backward) {
                    pass(md, windows[i], cw, &g);
                } else {
                    g.loss += pass(md, windows[i], cw, nullptr);
                    g.weight += windows[i].positive ? cw.positive : cw.negative;
                }
            }
        });
        total_.clear();
        for (std::size_t b = 0; b < blocks; ++b) total_.add(blocks_[b]);
        return total_;
    }

private:
    int threads_;
    std::vector<gradient> blocks_;
    gradient total_;
};

// Adam over the parameters, in double, the weights kept as floats.
class adam {
public:
    void step(model& md, const gradient& g, double scale, double rate) {
        ++t_;
        const double c1 = 1.0 - std::pow(adam_beta1, t_);
        const double c2 = 1.0 - std::pow(adam_beta2, t_);
        for (std::size_t i = 0; i < param_count; ++i) {
            const double gi = g.g[i] * scale;
            m_[i] = adam_beta1 * m_[i] + (1.0 - adam_beta1) * gi;
            v_[i] = adam_beta2 * v_[i] + (1.0 - adam_beta2) * gi * gi;
            const float p = md.param(i);
            md.set_param(i, static_cast<float>(p - rate * (m_[i] / c1) / (std::sqrt(v_[i] / c2) + adam_epsilon)));
        }
    }

private:
    std::vector<double> m_ = std::vector<double>(param_count, 0.0);
    std::vector<double> v_ = std::vector<double>(param_count, 0.0);
    int t_ = 0;
};

// ---------------------------------------------------------------- the run of a training

// What a pass read of the proteins: how many, and a hash of each one's
// identifier, residues and length in order. Every pass must find what the
// checking pass found: a file changed between passes with as many proteins
// as before would otherwise train on a mix of two data sets.
class pass_fingerprint {
public:
    void add(const protein& p) {
        ++proteins_;
        mix_in(std::hash<std::string_view>{}(p.identifier));
        mix_in(std::hash<std::string_view>{}(p.residues));
        mix_in(p.length);
    }
    long proteins() const { return proteins_; }
    friend bool operator==(const pass_fingerprint&, const pass_fingerprint&) = default;

private:
    void mix_in(std::uint64_t v) { hash_ = mix(hash_ ^ v, static_cast<std::uint64_t>(proteins_)); }

    long proteins_ = 0;
    std::uint64_t hash_ = 0;
};

class trainer {
public:
    trainer(protein_source& in, const site_list& sites, const train_options& opt, const train_observer& observe)
        : in_(in),
          index_(sites),
          sites_name_(sites.name),
          opt_(opt),
          observe_(observe),
          sums_(opt.threads > 0 ? opt.threads : available_threads()),
          model_(opt.init ? *opt.init : initial_weights(opt.seed)) {
        if (opt.init)
            check_starting_weights(*opt.init, "the starting network's Weights1", "the starting network's Weights2");
    }

    train_result run() {
        count();
        const auto start = clock_type::now();
        weights best = model_.to_weights();
        double best_loss = std::numeric_limits<double>::infinity();
        int since_best = 0;
        for (int e = 1; e <= opt_.epochs; ++e) {
            epoch_figures f;
            f.epoch = e;
            f.train_loss = train_epoch(e);
            check_finite(f.train_loss, e);
            const heldout_figures h = evaluate(false);
            if (has_heldout_windows()) check_finite(h.loss, e);
            f.heldout_loss = h.loss;
            f.precision = h.at.precision();
            f.recall = h.at.recall();
            f.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
            result_.epochs.push_back(f);
            if (observe_.epoch) observe_.epoch(f);
            // Without held-out windows the last epoch's weights are kept.
            if (!(h.loss >= best_loss)) {
                best_loss = std::isnan(h.loss) ? best_loss : h.loss;
                best = model_.to_weights();
                result_.best_epoch = e;
                since_best = 0;
            } else if (opt_.patience > 0 && ++since_best >= opt_.patience) {
                result_.stopped_early = e < opt_.epochs;
                break;
            }
        }
        model_ = model(best);
        result_.trained = std::move(best);
        const heldout_figures h = evaluate(true);
        result_.at_threshold = h.at;
        result_.curve = h.curve;
        result_.windows_per_second = pass_seconds_ > 0 ? static_cast<double>(passed_) / pass_seconds_ : 0.0;
        return std::move(result_);
    }

private:
    struct heldout_figures {
        double loss = std::numeric_limits<double>::quiet_NaN();
        curve_point at;
        std::vector<curve_point> curve;
    };

    // Weights that leave the floats give a loss that is no number, and the
    // held-out rule would keep them: the run stops instead.
    void check_finite(double loss, int epoch) const {
        if (!std::isfinite(loss)) {
            throw error(in_.name() + ": the training diverged at epoch " + std::to_string(epoch) +
                        " (the loss is no longer a finite number); a lower learning rate may help");
        }
    }

    bool has_heldout_windows() const { return result_.counts.heldout_positives + result_.counts.heldout_negatives > 0; }

    void note(const std::string& text) {
        if (observe_.note) observe_.note(text);
    }

    // The checking pass: identifiers unique, sites inside their proteins,
    // the classes counted, the held-out proteins listed.
    void count() {
        unique_identifiers identifiers;
        data_counts& c = result_.counts;
        c.sites = index_.size();
        std::vector<std::string> skipped;
        in_.restart();
        protein p;
        int code_train = 0, code_held = 0;
        while (in_.next(p)) {
            ++c.proteins;
            first_pass_.add(p);
            identifiers.add(p.identifier, p.line, in_.name(), in_.unit());
            skipped.clear();
            const protein_sites& s = index_.of(p.identifier, p.residues.size(), p.full_length(), skipped);
            for (const std::string& n : skipped) note(n);
            c.skipped_sites += static_cast<long>(skipped.size());
            const bool held = held_out(p.identifier, opt_);
            (held ? c.heldout_proteins : c.train_proteins) += 1;
            if (held) result_.heldout.push_back(p.identifier);
            long& pos = held ? c.heldout_positives : c.positives;
            long& neg = held ? c.heldout_negatives : c.negatives;
            for_each_window(p.residues, s, opt_.exclude, held ? code_held : code_train,
                            [&](const train_window&, window_class cls, int) {
                                pos += cls == window_class::positive ? 1 : 0;
                                neg += cls == window_class::negative ? 1 : 0;
                            });
        }
        index_.check_all_seen();
        if (c.positives == 0) {
            throw error(c.sites == 0 ? sites_name_ + ": lists no site"
                                     : sites_name_ + ": no site gives a training window (of " +
                                           std::to_string(c.sites) + " sites, " + std::to_string(c.skipped_sites) +
                                           " do not fit in their proteins and the others lie in held-out ones)");
        }
        if (c.negatives == 0) throw error(in_.name() + ": the training proteins have no negative window");
        sampled_negatives_ = opt_.negatives > 0 ? std::min(static_cast<double>(c.negatives),
                                                           opt_.negatives * static_cast<double>(c.positives))
                                                : static_cast<double>(c.negatives);
        c.windows_per_epoch = c.positives + static_cast<long>(sampled_negatives_);
        train_weights_ = class_weights(static_cast<double>(c.positives), sampled_negatives_);
        heldout_weights_ =
            class_weights(static_cast<double>(c.heldout_positives), static_cast<double>(c.heldout_negatives));
    }

    double rate(int epoch) const {
        const double pi = 3.14159265358979323846;
        return opt_.rate * 0.5 * (1.0 + std::cos(pi * (epoch - 1) / opt_.epochs));
    }

    // One epoch over the training windows: read into the shuffle buffer,
    // each full buffer shuffled and trained on in mini-batches.
    double train_epoch(int epoch) {
        const double keep = sampled_negatives_ / static_cast<double>(result_.counts.negatives);
        const std::uint64_t negative_seed = mix(mix(opt_.seed, draw_negative), static_cast<std::uint64_t>(epoch));
        const std::uint64_t shuffle_seed = mix(mix(opt_.seed, draw_shuffle), static_cast<std::uint64_t>(epoch));
        buffer_.clear();
        double loss = 0.0, weight = 0.0;
        std::uint64_t chunk = 0;
        auto flush = [&] {
            rng r(mix(shuffle_seed, chunk++));
            for (std::size_t i = buffer_.size(); i > 1; --i) std::swap(buffer_[i - 1], buffer_[r.below(i)]);
            for (std::size_t b = 0; b < buffer_.size(); b += static_cast<std::size_t>(opt_.batch)) {
                const std::size_t n = std::min(buffer_.size() - b, static_cast<std::size_t>(opt_.batch));
                const auto t0 = clock_type::now();
                const gradient& g = sums_.sum(model_, std::span(buffer_).subspan(b, n), train_weights_, true);
                pass_seconds_ += std::chrono::duration<double>(clock_type::now() - t0).count();
                passed_ += static_cast<long>(n);
                loss += g.loss;
                weight += g.weight;
                optimiser_.step(model_, g, 1.0 / static_cast<double>(n), rate(epoch));
            }
            buffer_.clear();
        };
        in_.restart();
        protein p;
        std::vector<std::string> skipped;
        int code = 0;
        std::uint64_t ordinal = 0;
        pass_fingerprint pass;
        while (in_.next(p)) {
            ++ordinal;
            pass.add(p);
            if (held_out(p.identifier, opt_)) continue;
            const protein_sites& s = index_.of(p.identifier, p.residues.size(), p.full_length(), skipped);
            const std::uint64_t protein_seed = mix(negative_seed, ordinal);
            for_each_window(p.residues, s, opt_.exclude, code, [&](const train_window& w, window_class cls, int k) {
                if (cls == window_class::neither) return;
                if (cls == window_class::negative && keep < 1.0 &&
                    unit_interval(mix(protein_seed, static_cast<std::uint64_t>(k))) >= keep)
                    return;
                buffer_.push_back(w);
                if (buffer_.size() == shuffle_windows) flush();
            });
        }
        if (!buffer_.empty()) flush();
        check_same_input(pass);
        return weight > 0 ? loss / weight : std::numeric_limits<double>::quiet_NaN();
    }

    // Every pass must read the proteins the checking pass read.
    void check_same_input(const pass_fingerprint& pass) const {
        if (pass.proteins() != first_pass_.proteins()) {
            throw error(in_.name() + ": changed while it was read for training (" +
                        std::to_string(first_pass_.proteins()) + " proteins at first, " +
                        std::to_string(pass.proteins()) + " now)");
        }
        if (pass != first_pass_)
            throw error(in_.name() + ": changed while it was read for training (its proteins are not those read at first)");
    }

    // The held-out proteins with the current weights: the loss by the
    // training's own pass, the hits by the library's scan. With `keep`, the
    // curve and the windows that are sites or hits too.
    heldout_figures evaluate(bool keep) {
        heldout_figures h;
        if (result_.counts.heldout_proteins == 0) return h;
        const window_net nw(model_.to_weights());
        site_evaluation eval(opt_.exclude);
        window_scores ws;
        std::vector<std::string> skipped;
        double loss = 0.0, weight = 0.0;
        auto flush = [&] {
            const gradient& g = sums_.sum(model_, buffer_, heldout_weights_, false);
            loss += g.loss;
            weight += g.weight;
            buffer_.clear();
        };
        buffer_.clear();
        in_.restart();
        protein p;
        int code_scan = 0, code_pass = 0;
        std::size_t index = 0;
        pass_fingerprint pass;
        while (in_.next(p)) {
            pass.add(p);
            if (!held_out(p.identifier, opt_)) continue;
            const protein_sites& s = index_.of(p.identifier, p.residues.size(), p.full_length(), skipped);
            scan_windows(p.residues, nw, code_scan, ws);
            const int in1 = window_count(p.residues.size());
            const std::span<const float> snen(ws.best_score.data(), in1 > 0 ? static_cast<std::size_t>(in1) : 0);
            eval.add(snen, s);
            if (keep) keep_windows(index, snen, s);
            for_each_window(p.residues, s, opt_.exclude, code_pass, [&](const train_window& w, window_class cls, int) {
                if (cls == window_class::neither) return;
                buffer_.push_back(w);
                if (buffer_.size() == shuffle_windows) flush();
            });
            ++index;
        }
        if (!buffer_.empty()) flush();
        check_same_input(pass);
        h.loss = weight > 0 ? loss / weight : std::numeric_limits<double>::quiet_NaN();
        h.at = eval.at_threshold();
        if (keep) h.curve = eval.curve();
        return h;
    }

    void keep_windows(std::size_t protein, std::span<const float> snen, const protein_sites& s) {
        std::size_t next_site = 0;
        for (std::size_t i = 0; i < snen.size(); ++i) {
            const long c = window_centre(static_cast<long>(i) + 1);
            while (next_site < s.fitting.size() && s.fitting[next_site] < c) ++next_site;
            const bool is_site = next_site < s.fitting.size() && s.fitting[next_site] == c;
            if (is_site || is_hit(snen[i]))
                result_.heldout_windows.push_back({protein, static_cast<int>(c), snen[i], is_site});
        }
    }

    protein_source& in_;
    site_index index_;
    std::string sites_name_;
    const train_options& opt_;
    const train_observer& observe_;
    block_gradients sums_;
    model model_;
    adam optimiser_;
    std::vector<train_window> buffer_;
    double sampled_negatives_ = 0.0;
    class_weights train_weights_, heldout_weights_;
    double pass_seconds_ = 0.0;
    long passed_ = 0;
    pass_fingerprint first_pass_;  // what the checking pass read
    train_result result_;
};

}  // namespace

weights initial_weights(std::uint64_t seed) {
    rng r(mix(seed, draw_init));
    weights wt;
    wt.w.assign(static_cast<std::size_t>(w_kept), 0.0f);
    wt.w2.assign(static_cast<std::size_t>(w2_kept), 0.0f);
    for (int n = 1; n <= nhid; ++n) {
        float* col = wt.w.data() + static_cast<std::size_t>((n - 1) * w_rows);
        for (int q = 1; q <= ninput; ++q) col[q] = static_cast<float>(0.3 * r.normal());
    }
    // Output weights of either sign, the bias putting a window whose hidden
    // outputs sit at their middle on the threshold.
    double mid = 0.0;
    for (int n = 1; n <= nhid; ++n) {
        const double v = (r.uniform() < 0.5 ? -1.0 : 1.0) * (1.0 + r.uniform());
        wt.w2[static_cast<std::size_t>(n)] = static_cast<float>(v);
        mid += v * 0.5;
    }
    wt.w2[0] = static_cast<float>(hit_sum - mid);
    return wt;
}

void check_starting_weights(const weights& wt, const std::string& weights1, const std::string& weights2) {
    const auto refuse = [](const std::string& file, std::size_t value, float v) {
        char text[16];
        const auto r = std::to_chars(text, text + sizeof text, v);
        throw error(file + ": value " + std::to_string(value) + " is " + std::string(text, r.ptr) +
                    ", and training starts only from finite weights");
    };
    // The values the network reads: w(0..780, 1..3) and w2(0..3, 1).
    for (int n = 1; n <= nhid; ++n) {
        for (int q = 0; q <= ninput; ++q) {
            if (!std::isfinite(wt.W(q, n)))
                refuse(weights1, static_cast<std::size_t>((n - 1) * w_rows + q) + 1, wt.W(q, n));
        }
    }
    for (int o = 0; o <= nhid; ++o) {
        if (!std::isfinite(wt.W2(o, 1))) refuse(weights2, static_cast<std::size_t>(o) + 1, wt.W2(o, 1));
    }
}

train_result train_network(protein_source& in, const site_list& sites, const train_options& opt,
                           const train_observer& observe) {
    trainer t(in, sites, opt, observe);
    return t.run();
}

std::vector<float> training_scores(const weights& wt, std::string_view seq, int& code) {
    const model md(wt);
    std::vector<float> scores;
    for_each_window(seq, protein_sites{}, 0, code,
                    [&](const train_window& w, window_class, int) { scores.push_back(sigmoid(best_sum(md, w))); });
    return scores;
}

double time_passes(long windows, int threads) {
    block_gradients sums(threads > 0 ? threads : available_threads());
    model md(initial_weights(1));
    rng r(7);
    std::vector<train_window> ws(static_cast<std::size_t>(std::min<long>(windows, shuffle_windows)));
    for (train_window& w : ws) {
        for (auto& pattern : w.codes)
            for (auto& c : pattern) c = static_cast<std::uint8_t>(1 + r.below(ncodes));
        w.positive = r.uniform() < 0.01 ? 1 : 0;
    }
    const class_weights cw(1.0, 99.0);
    const std::size_t batch = 8192;
    long done = 0;
    const auto t0 = clock_type::now();
    while (done < windows) {
        for (std::size_t b = 0; b < ws.size() && done < windows; b += batch) {
            const std::size_t n = std::min(ws.size() - b, batch);
            sums.sum(md, std::span(ws).subspan(b, n), cw, true);
            done += static_cast<long>(n);
        }
    }
    const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
    return static_cast<double>(done) / s;
}

}  // namespace ts1
