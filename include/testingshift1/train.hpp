// Training the window network from proteins with labelled sites: the score
// trained is the scan's own (the best of the four shift patterns, with the
// encoder's carry of `code` from call to call and protein to protein), and
// the held-out figures are the library's scan of the trained weights.
//
// Positives are the windows centred on a site (window k is centred on
// residue k + 19); negatives are the windows farther than `exclude` residues
// from every site of their protein. The loss is the cross-entropy of
// sigmoid(z - T), z the output unit's sum under the best pattern and T the
// sum at which the score reaches the hit threshold, so that the class
// boundary is the threshold itself; the gradient flows through the best
// pattern only. Adam on mini-batches, cosine decay of the rate.
//
// The proteins are streamed: each epoch reads them again, windows pass
// through a bounded shuffle buffer, so memory does not grow with the number
// of proteins but for a 64-bit hash of each identifier (the duplicate check)
// and the list of the held-out identifiers. The same seed and data give the same weights
// on any number of threads: a batch's gradient is summed over fixed blocks
// of windows in block order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "testingshift1/network.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/sites.hpp"

namespace ts1 {

// The output sum at which a score reaches thresh: ln(0.00125 / 0.99875).
extern const double hit_sum;

// A protein to train on.
struct protein {
    std::string identifier;  // unique within the proteins
    std::string residues;    // as the scan reads them: residues[p-1] is position p
    std::size_t line = 0;    // where it starts in its input, for messages (0: none)
    std::size_t length = 0;  // residues in its input when the scan reads fewer (cut), else 0

    std::size_t full_length() const { return length > residues.size() ? length : residues.size(); }
};

// Proteins read in order, once per pass.
class protein_source {
public:
    virtual ~protein_source() = default;
    // Starts a pass from the first protein.
    virtual void restart() = 0;
    // The next protein of the pass; false after the last. May throw.
    virtual bool next(protein& p) = 0;
    // The input as messages name it.
    virtual const std::string& name() const = 0;
    // What a protein's `line` counts in messages.
    virtual std::string_view unit() const { return file_lines; }
};

// Proteins held in memory, served in order as a source named `name`, whose
// `line` counts in `unit`.
class protein_list : public protein_source {
public:
    protein_list(std::vector<protein> proteins, std::string name, std::string_view unit = file_lines)
        : proteins_(std::move(proteins)), name_(std::move(name)), unit_(unit) {}
    void restart() override { next_ = 0; }
    bool next(protein& p) override {
        if (next_ == proteins_.size()) return false;
        p = proteins_[next_++];
        return true;
    }
    const std::string& name() const override { return name_; }
    std::string_view unit() const override { return unit_; }

private:
    std::vector<protein> proteins_;
    std::size_t next_ = 0;
    std::string name_;
    std::string_view unit_;
};

struct train_options {
    int epochs = 120;
    std::uint64_t seed = 1;
    double holdout = 0.2;           // share of the proteins held out, chosen by identifier and seed
    int exclude = default_exclude;  // negatives lie farther than this from every site; hits this near count as found
    double negatives = 0.0;         // > 0: that many negatives per positive sampled afresh each epoch; 0: all, weighted
    int batch = 8192;               // windows per mini-batch
    double rate = 0.05;             // Adam's first learning rate, decayed to 0 by a cosine
    int patience = 40;              // epochs without a better held-out loss before training stops (0: never)
    int threads = 0;                // 0: the CPU affinity
    std::optional<weights> init;    // start from these instead of random weights
};

// What one epoch gave.
struct epoch_figures {
    int epoch = 0;              // 1-based
    double train_loss = 0.0;    // class-balanced mean cross-entropy over the epoch's windows
    double heldout_loss = 0.0;  // the same over the held-out windows after the epoch (NaN without)
    double precision = 0.0;     // held-out, at thresh (NaN without hits or held-out proteins)
    double recall = 0.0;        // held-out, at thresh
    double seconds = 0.0;       // time since training started
};

// A held-out window that is a site or a hit, with the library's score.
struct heldout_window {
    std::size_t protein = 0;  // index into train_result::heldout
    int centre = 0;           // residue at the window's centre
    float score = 0.0f;       // the scan's best score of the window
    bool is_site = false;
};

struct data_counts {
    long proteins = 0;
    long train_proteins = 0;
    long heldout_proteins = 0;
    long sites = 0;          // listed
    long skipped_sites = 0;  // whose window does not fit in its protein
    long positives = 0;      // training windows
    long negatives = 0;      // training windows farther than exclude from a site
    long heldout_positives = 0;
    long heldout_negatives = 0;
    long windows_per_epoch = 0;
};

struct train_result {
    weights trained;  // the weights of the best epoch (the last without held-out proteins)
    int best_epoch = 0;
    std::vector<epoch_figures> epochs;
    data_counts counts;
    std::vector<std::string> heldout;             // held-out identifiers in input order
    std::vector<heldout_window> heldout_windows;  // with the trained weights, in scan order
    curve_point at_threshold;                     // held-out, at thresh
    std::vector<curve_point> curve;               // held-out, over thresholds, ascending
    double windows_per_second = 0.0;              // forward and backward passes, all threads
    bool stopped_early = false;
};

// Reports during training: a note (a skipped site) and each epoch's figures.
struct train_observer {
    std::function<void(const std::string&)> note;
    std::function<void(const epoch_figures&)> epoch;
};

// Trains the network on the proteins of `in` and the sites of `sites`.
// Throws ts1::error for an unknown identifier, a site outside its protein,
// a duplicate site or identifier, no positive window at all, a starting
// network that check_starting_weights refuses, a loss that is no longer a
// finite number (the training diverged), and what the source throws.
train_result train_network(protein_source& in, const site_list& sites, const train_options& opt,
                           const train_observer& observe = {});

// Throws ts1::error "<weights1>: value N is nan, ..." (or <weights2>) for
// the first value that the network reads and that is no finite number:
// training cannot start from it. The files as messages name them.
void check_starting_weights(const weights& wt, const std::string& weights1, const std::string& weights2);

// Random starting weights from a seed: small table weights, output weights
// that make every window start near the threshold.
weights initial_weights(std::uint64_t seed);

// The best score of every window of `seq` (entry k-1 for window k) by the
// training's own forward pass, entering with encoder code `code` and
// leaving it as the scan would: the scan's scores bit for bit, which the
// tests check.
std::vector<float> training_scores(const weights& wt, std::string_view seq, int& code);

// Times the forward and backward passes of the training on every thread
// over `windows` random windows, and returns windows per second.
double time_passes(long windows, int threads);

}  // namespace ts1
