// The trainer on synthetic proteins: its forward pass is the scan's, it
// learns a planted motif, it gives the same weights on any number of
// threads, and it refuses bad labels with the file and line.
#include "testingshift1/train.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testingshift1/scan.hpp"
#include "train_data.hpp"

namespace {

using train_data::make_synthetic;
using train_data::synthetic;
using train_data::vector_source;

std::vector<std::uint32_t> bits(const std::vector<float>& v) {
    std::vector<std::uint32_t> b;
    for (const float f : v) b.push_back(std::bit_cast<std::uint32_t>(f));
    return b;
}

// Weights whose scores spread over the network's range: the random start
// with its table weights enlarged.
ts1::weights spread_weights(std::uint64_t seed) {
    ts1::weights wt = ts1::initial_weights(seed);
    for (float& v : wt.w) v *= 4.0f;
    return wt;
}

// The training's forward pass gives the scan's score for every window,
// whatever the encoder carries in: unknown residues take the code of the
// call before them in the scan's order, within a window, across windows and
// from one protein to the next, and before any residue is known a slot
// adds nothing.
TEST(TrainingScores, AreTheScansBitForBit) {
    const std::vector<std::vector<std::string>> runs = {
        {"MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVKALPDAQFEVVHSLAKWKRQTLGQHDFSAGEGLYTHMKALRPDEDRLSPL"
         "HSVYVDQWDWERVMGDGERQFSTLKSTVEAIWAGIKATEAAVSEEFGLAPFLPDQIHFVHSQELLSRYPDLDAKGRERAIAKDLGAVFLVGIGGKLSDGHRHDVRAPDY"
         "DDWUAPSEQLL"},
        {"XXXXXXXXXXXXMKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQ",
         "ACDXXEFGHIKBLMNPQZZRSTVWYACDEFGHIKLMNPQRSTVWYXX", "QQ", std::string(39, 'X'),
         std::string(60, 'X') + "W" + std::string(45, 'B')},
        {"X" + std::string(45, 'A') + "XCX" + std::string(20, 'G') + "xx" + std::string(30, 'l'),
         "ACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWY", "acdefghiklmnpqrstvwyXacdefghiklmnpqrstvwy"},
    };
    for (const std::uint64_t seed : {1u, 2u, 9u}) {
        const ts1::weights wt = spread_weights(seed);
        const ts1::window_net nw(wt);
        for (const auto& run : runs) {
            int code_scan = 0, code_train = 0;
            for (const std::string& seq : run) {
                ts1::window_scores ws;
                ts1::scan_windows(seq, nw, code_scan, ws);
                const std::vector<float> trained = ts1::training_scores(wt, seq, code_train);
                const int in1 = ts1::window_count(seq.size());
                const std::vector<float> scanned(ws.best_score.begin(), ws.best_score.begin() + std::max(in1, 0));
                EXPECT_EQ(bits(trained), bits(scanned)) << "seed " << seed << ", sequence " << seq;
                EXPECT_EQ(code_train, code_scan) << seq;
            }
        }
    }
}

ts1::train_options quick_options() {
    ts1::train_options opt;
    opt.epochs = 12;
    opt.seed = 5;
    return opt;
}

TEST(Train, FindsAPlantedMotifInHeldOutProteins) {
    const synthetic data = make_synthetic(500, 11);
    vector_source in(data.proteins);
    ts1::train_options opt;
    opt.epochs = 40;
    const ts1::train_result r = ts1::train_network(in, data.sites, opt);
    ASSERT_GT(r.at_threshold.sites, 50);
    EXPECT_GE(r.at_threshold.recall(), 0.95);
    EXPECT_GE(r.at_threshold.precision(), 0.95);
    EXPECT_LT(r.epochs.back().train_loss, 0.05);
    EXPECT_EQ(r.at_threshold.sites, r.curve.front().sites);
    // Held out by protein: every held-out protein's windows are left out of
    // the training counts, and the held-out share is near the one asked for.
    EXPECT_EQ(r.counts.train_proteins + r.counts.heldout_proteins, 500);
    EXPECT_EQ(static_cast<long>(r.heldout.size()), r.counts.heldout_proteins);
    EXPECT_NEAR(static_cast<double>(r.counts.heldout_proteins) / 500.0, 0.2, 0.06);
    // The curve falls in hits as the threshold rises, and its sites stay.
    for (std::size_t i = 1; i < r.curve.size(); ++i) {
        EXPECT_LE(r.curve[i].hits, r.curve[i - 1].hits);
        EXPECT_LE(r.curve[i].found, r.curve[i - 1].found);
        EXPECT_GT(r.curve[i].threshold, r.curve[i - 1].threshold);
    }
}

TEST(Train, GivesTheSameWeightsOnAnyNumberOfThreads) {
    const synthetic data = make_synthetic(150, 4);
    for (const double negatives : {0.0, 20.0}) {
        std::vector<ts1::train_result> results;
        for (const int threads : {1, 3, 8}) {
            vector_source in(data.proteins);
            ts1::train_options opt = quick_options();
            opt.threads = threads;
            opt.negatives = negatives;
            opt.batch = 700;  // several blocks of windows, the last one short
            results.push_back(ts1::train_network(in, data.sites, opt));
        }
        for (std::size_t i = 1; i < results.size(); ++i) {
            EXPECT_EQ(bits(results[i].trained.w), bits(results[0].trained.w)) << negatives;
            EXPECT_EQ(bits(results[i].trained.w2), bits(results[0].trained.w2)) << negatives;
            ASSERT_EQ(results[i].epochs.size(), results[0].epochs.size());
            for (std::size_t e = 0; e < results[0].epochs.size(); ++e) {
                EXPECT_EQ(results[i].epochs[e].train_loss, results[0].epochs[e].train_loss);
                EXPECT_EQ(results[i].epochs[e].heldout_loss, results[0].epochs[e].heldout_loss);
            }
        }
        if (negatives > 0) {
            EXPECT_LT(results[0].counts.windows_per_epoch, results[0].counts.positives + results[0].counts.negatives);
        }
    }
    // Another seed starts elsewhere and ends elsewhere.
    vector_source in(data.proteins);
    ts1::train_options opt = quick_options();
    opt.seed = 6;
    const ts1::train_result other = ts1::train_network(in, data.sites, opt);
    vector_source again(data.proteins);
    const ts1::train_result first = ts1::train_network(again, data.sites, quick_options());
    EXPECT_NE(bits(other.trained.w), bits(first.trained.w));
}

TEST(Train, StartsFromGivenWeightsAndStopsWhenHeldOutLossNoLongerFalls) {
    const synthetic data = make_synthetic(120, 8);
    const ts1::weights start = spread_weights(3);
    vector_source in(data.proteins);
    ts1::train_options opt = quick_options();
    opt.init = start;
    opt.rate = 0.0;  // nothing moves: the first epoch stays the best
    opt.epochs = 50;
    opt.patience = 4;
    const ts1::train_result r = ts1::train_network(in, data.sites, opt);
    EXPECT_EQ(bits(r.trained.w), bits(start.w));
    EXPECT_EQ(bits(r.trained.w2), bits(start.w2));
    EXPECT_EQ(r.best_epoch, 1);
    EXPECT_EQ(r.epochs.size(), 5u);
    EXPECT_TRUE(r.stopped_early);
}

// A starting network with a value that is no finite number where the
// network reads it trains into weights that are all NaN: it is refused,
// naming the value. The same value where the network never reads it is
// no harm and is not kept.
struct start_value {
    bool in_w;      // in Weights1, else in Weights2
    std::size_t i;  // index into the weights held
    float value;
    const char* message;  // empty: trains
};

TEST(Train, RefusesAStartingNetworkWithAValueThatIsNoFiniteNumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const start_value cases[] = {
        {true, 5, nan, "the starting network's Weights1: value 6 is nan"},
        {true, 0, -inf, "the starting network's Weights1: value 1 is -inf"},
        {true, 2 * ts1::w_rows + ts1::ninput, inf, "the starting network's Weights1: value 2783 is inf"},
        {false, 3, inf, "the starting network's Weights2: value 4 is inf"},
        {true, ts1::ninput + 1, nan, ""},  // w(781, 1): no input of the window
    };
    const synthetic data = make_synthetic(40, 7);
    for (const start_value& c : cases) {
        ts1::weights start = ts1::initial_weights(2);
        (c.in_w ? start.w : start.w2)[c.i] = c.value;
        vector_source in(data.proteins);
        ts1::train_options opt = quick_options();
        opt.epochs = 2;
        opt.init = start;
        if (*c.message == '\0') {
            const ts1::train_result r = ts1::train_network(in, data.sites, opt);
            EXPECT_TRUE(std::all_of(r.trained.w.begin(), r.trained.w.end(), [](float v) { return std::isfinite(v); }));
            EXPECT_EQ(r.trained.w[c.i], 0.0f);
            continue;
        }
        try {
            ts1::train_network(in, data.sites, opt);
            ADD_FAILURE() << c.message << ": no error";
        } catch (const ts1::error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A rate so large that the weights leave the floats stops the run at the
// first epoch whose loss is no number, instead of keeping those weights.
TEST(Train, StopsWhenTheLossIsNoLongerAFiniteNumber) {
    const synthetic data = make_synthetic(60, 3);
    for (const double holdout : {0.0, 0.3}) {
        for (const double rate : {1e39, std::numeric_limits<double>::infinity()}) {
            vector_source in(data.proteins);
            ts1::train_options opt = quick_options();
            opt.rate = rate;
            opt.holdout = holdout;
            try {
                ts1::train_network(in, data.sites, opt);
                ADD_FAILURE() << rate << ": no error";
            } catch (const ts1::error& e) {
                EXPECT_NE(std::string(e.what()).find("proteins.fa: the training diverged at epoch 1"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

TEST(Train, WithoutHeldOutProteinsKeepsTheLastEpoch) {
    const synthetic data = make_synthetic(60, 2);
    vector_source in(data.proteins);
    ts1::train_options opt = quick_options();
    opt.holdout = 0.0;
    opt.epochs = 3;
    const ts1::train_result r = ts1::train_network(in, data.sites, opt);
    EXPECT_EQ(r.best_epoch, 3);
    EXPECT_TRUE(r.heldout.empty());
    EXPECT_TRUE(std::isnan(r.epochs.back().heldout_loss));
    EXPECT_TRUE(std::isnan(r.at_threshold.recall()));
}

TEST(Train, NotesASiteWhoseWindowDoesNotFitAndSkipsIt) {
    synthetic data = make_synthetic(40, 3);
    const std::string id = data.proteins[0].identifier;
    const long last = static_cast<long>(data.proteins[0].residues.size());
    data.sites.sites.push_back({id, 19, 90});
    data.sites.sites.push_back({id, last - 19, 91});
    data.sites.sites.push_back({id, 20, 92});  // fits
    // A protein the scan reads cut: a site past the cut has no window, one
    // past the protein's end is an error (in Train.RefusesBadLabels...).
    ts1::protein& cut = data.proteins[1];
    cut.length = cut.residues.size() + 500;
    data.sites.sites.push_back({cut.identifier, static_cast<long>(cut.residues.size()) + 300, 93});
    vector_source in(data.proteins);
    ts1::train_options opt = quick_options();
    opt.epochs = 1;
    opt.holdout = 0.0;
    std::vector<std::string> notes;
    ts1::train_observer obs;
    obs.note = [&](const std::string& n) { notes.push_back(n); };
    const ts1::train_result r = ts1::train_network(in, data.sites, opt, obs);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("sites.tsv: line 90: site 19 of '" + id + "' is skipped"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("line 91"), std::string::npos) << notes[1];
    EXPECT_NE(
        notes[2].find("line 93: site " + std::to_string(cut.residues.size() + 300) +
                      " of 'P2' is skipped: its window does not fit in the " + std::to_string(cut.residues.size()) +
                      " residues the scan reads of the protein's " + std::to_string(cut.length)),
        std::string::npos)
        << notes[2];
    EXPECT_EQ(r.counts.skipped_sites, 3);
}

// A source whose proteins change after the first pass, as a file rewritten
// while it is read again.
class changing_source : public ts1::protein_source {
public:
    changing_source(const std::vector<ts1::protein>& proteins,
                    const std::function<void(std::vector<ts1::protein>&)>& change)
        : first_(proteins), later_(proteins) {
        change(later_);
    }
    void restart() override {
        next_ = 0;
        ++passes_;
    }
    bool next(ts1::protein& p) override {
        const std::vector<ts1::protein>& now = passes_ > 1 ? later_ : first_;
        if (next_ == now.size()) return false;
        p = now[next_++];
        return true;
    }
    const std::string& name() const override { return name_; }

private:
    const std::vector<ts1::protein>& first_;
    std::vector<ts1::protein> later_;
    std::size_t next_ = 0;
    int passes_ = 0;
    std::string name_ = "proteins.fa";
};

struct input_change {
    const char* what;
    std::function<void(std::vector<ts1::protein>&)> change;
    const char* message;
};

TEST(Train, StopsWhenTheProteinsChangeBetweenPasses) {
    const synthetic data = make_synthetic(40, 3);
    const std::string changed = "proteins.fa: changed while it was read for training (";
    const input_change changes[] = {
        {"the last protein gone", [](auto& ps) { ps.pop_back(); }, "40 proteins at first, 39 now)"},
        {"a residue changed", [](auto& ps) { ps[6].residues[10] = ps[6].residues[10] == 'A' ? 'C' : 'A'; },
         "its proteins are not those read at first)"},
        {"two proteins swapped", [](auto& ps) { std::swap(ps[2], ps[3]); }, "its proteins are not those read at first)"},
        {"an identifier changed", [](auto& ps) { ps[0].identifier += "x"; }, "its proteins are not those read at first)"},
    };
    for (const input_change& c : changes) {
        changing_source in(data.proteins, c.change);
        try {
            ts1::train_network(in, data.sites, quick_options());
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ts1::error& e) {
            EXPECT_EQ(e.what(), changed + c.message) << c.what;
        }
    }
}

struct refusal {
    const char* what;
    void (*change)(synthetic&);
    const char* message;
};

const refusal refusals[] = {
    {"an unknown identifier",
     [](synthetic& d) {
         d.sites.sites.push_back({"Q9", 50, 77});
     },
     "sites.tsv: line 77: no protein has the identifier 'Q9'"},
    {"a site past the protein's end",
     [](synthetic& d) {
         d.sites.sites.push_back({"P2", static_cast<long>(d.proteins[1].residues.size()) + 1, 78});
     },
     "sites.tsv: line 78: site "},
    {"a site at residue 0",
     [](synthetic& d) {
         d.sites.sites.push_back({"P3", 0, 79});
     },
     "sites.tsv: line 79: site 0 lies outside 'P3'"},
    {"a site listed twice",
     [](synthetic& d) {
         ts1::site again = d.sites.sites[0];
         again.line = 80;
         d.sites.sites.push_back(again);
     },
     "sites.tsv: line 80: site "},
    {"an identifier used twice",
     [](synthetic& d) {
         d.proteins[5].identifier = "P2";
         d.proteins[5].line = 11;
     },
     "proteins.fa: line 11: the identifier 'P2' is used again (first at line 3)"},
    {"a site without an identifier, which would name every protein without one",
     [](synthetic& d) {
         d.proteins[2].identifier = d.proteins[3].identifier = "";
         d.sites.sites.push_back({"", 60, 81});
     },
     "sites.tsv: line 81: the site's identifier is empty"},
    {"no site at all", [](synthetic& d) { d.sites.sites.clear(); }, "sites.tsv: lists no site"},
    {"no site whose window fits",
     [](synthetic& d) {
         d.sites.sites.clear();
         d.sites.sites.push_back({"P1", 3, 2});
     },
     "sites.tsv: no site gives a training window"},
};

TEST(Train, RefusesBadLabelsNamingTheFileAndLine) {
    for (const refusal& r : refusals) {
        synthetic data = make_synthetic(30, 1);
        r.change(data);
        vector_source in(data.proteins);
        ts1::train_options opt = quick_options();
        opt.epochs = 1;
        try {
            ts1::train_network(in, data.sites, opt);
            ADD_FAILURE() << r.what << ": no error";
        } catch (const ts1::error& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.what << ": " << e.what();
        }
    }
}

// Identifiers and positions come from the user's files; a message or note
// shows their odd bytes escaped, so that it stays one line of printable text.
struct odd_bytes {
    const char* what;
    void (*change)(synthetic&);
    const char* message;  // in the error, or in a note when the run succeeds
};

const odd_bytes odd_cases[] = {
    {"an unknown identifier with a line feed",
     [](synthetic& d) {
         d.sites.sites.push_back({"Q\n9", 50, 77});
     },
     "sites.tsv: line 77: no protein has the identifier 'Q\\x0a9'"},
    {"a site outside a protein named with an escape byte",
     [](synthetic& d) {
         d.proteins[1].identifier = "P\x1b[2";
         d.sites.sites.push_back({"P\x1b[2", 100000, 78});
     },
     "sites.tsv: line 78: site 100000 lies outside 'P\\x1b[2'"},
    {"a site listed twice of a protein named with a quote",
     [](synthetic& d) {
         d.proteins[1].identifier = "P'2";
         d.sites.sites.push_back({"P'2", 60, 78});
         d.sites.sites.push_back({"P'2", 60, 79});
     },
     "sites.tsv: line 79: site 60 of 'P\\'2' is listed twice"},
    {"an identifier of high bytes used twice",
     [](synthetic& d) {
         d.proteins[4].identifier = d.proteins[5].identifier = "\xff\xfe";
         d.proteins[5].line = 11;
     },
     "proteins.fa: line 11: the identifier '\\xff\\xfe' is used again"},
    {"a skipped site of a protein named with a carriage return",
     [](synthetic& d) {
         d.proteins[1].identifier = "P\r2";
         d.sites.sites.push_back({"P\r2", 5, 78});
     },
     "sites.tsv: line 78: site 5 of 'P\\x0d2' is skipped"},
};

bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

TEST(Train, ShowsOddBytesOfIdentifiersEscapedInMessagesAndNotes) {
    for (const odd_bytes& c : odd_cases) {
        synthetic data = make_synthetic(30, 1);
        c.change(data);
        vector_source in(data.proteins);
        ts1::train_options opt = quick_options();
        opt.epochs = 1;
        std::vector<std::string> notes;
        ts1::train_observer obs;
        obs.note = [&](const std::string& n) { notes.push_back(n); };
        try {
            ts1::train_network(in, data.sites, opt, obs);
        } catch (const ts1::error& e) {
            notes.push_back(e.what());
        }
        ASSERT_FALSE(notes.empty()) << c.what;
        bool seen = false;
        for (const std::string& n : notes) {
            seen = seen || n.find(c.message) != std::string::npos;
            EXPECT_TRUE(printable(n)) << c.what << ": " << n;
        }
        EXPECT_TRUE(seen) << c.what << ": " << notes.back();
    }
}

}  // namespace
