// Labelled sites of proteins, and the precision and recall of a network's
// hits against them.
//
// A site is the residue at the centre of a window that should be a hit
// (window k is centred on residue k + ncen - 1). A hit counts as right when
// its window's centre lies within `exclude` residues of a site; a site is
// found when such a hit exists. Windows farther than `exclude` from every
// site are the negatives, and a hit there is a false one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "testingshift1/error.hpp"
#include "testingshift1/params.hpp"

namespace ts1 {

// A labelled site: the 1-based residue at the centre of a positive window.
struct site {
    std::string identifier;
    long position = 0;
    std::size_t line = 0;  // line of its input, for messages
};

// What the place of an item in an input is called in messages: a line of
// a file, or an item of a list handed over in memory.
inline constexpr std::string_view file_lines = "line";
inline constexpr std::string_view list_items = "item";

struct site_list {
    std::string name;  // the input as messages name it
    std::vector<site> sites;
    std::string_view unit = file_lines;  // what a site's `line` counts
};

// How near a site a hit counts as right, and how far from every site a
// window must lie to be a negative, unless asked otherwise.
inline constexpr int default_exclude = 5;

// The residue at the centre of window k, and the window centred on residue c.
// The centre slot reads the residue head_slots after the window's first.
constexpr long window_centre(long k) { return k + head_slots; }
constexpr long centred_window(long c) { return c - head_slots; }

// True when the window centred on residue c lies inside a protein of L residues.
bool window_fits(long c, std::size_t L);

// The sites of one protein, ascending.
struct protein_sites {
    std::vector<long> all;      // every site of the protein
    std::vector<long> fitting;  // those whose window fits
};

// The hash of an identifier (FNV-1a), which the held-out choice and the
// duplicate check read.
std::uint64_t identifier_hash(std::string_view identifier);

// The identifiers of proteins as they come, each to be unique: a second
// protein of an identifier would take that identifier's sites again. Holds
// one 64-bit hash and one line per identifier. Records without an
// identifier are not checked (no site can name them).
class unique_identifiers {
public:
    // Throws ts1::error "INPUT: line N: the identifier 'ID' is used again
    // (first at line M)" when an earlier protein had `identifier`; `unit`
    // is the word for "line".
    void add(std::string_view identifier, std::size_t line, const std::string& input,
             std::string_view unit = file_lines);

private:
    std::unordered_map<std::uint64_t, std::size_t> lines_;  // identifier hash -> line
};

// The sites by identifier, checked against the proteins as they come.
class site_index {
public:
    // Throws ts1::error at a site listed twice or without an identifier.
    explicit site_index(const site_list& sites);

    // The sites of the protein `identifier` (none for a protein without
    // sites), marking it seen: `length` residues in its input, of which the
    // scan reads the first `scanned`. Throws ts1::error at a site outside
    // the protein; `skipped` gets a note for each site whose window does not
    // fit in the residues scanned.
    const protein_sites& of(std::string_view identifier, std::size_t scanned, std::size_t length,
                            std::vector<std::string>& skipped);

    // Throws ts1::error at the first site (in list order) of an identifier
    // no protein had.
    void check_all_seen() const;

    long size() const { return static_cast<long>(count_); }

private:
    struct entry {
        std::vector<std::size_t> listed;  // indices into the list, ascending position
        protein_sites sites;
        bool seen = false;
    };
    const site_list& list_;
    std::unordered_map<std::string, entry> by_id_;
    std::size_t count_ = 0;
    protein_sites none_;
};

// Precision and recall at one threshold.
struct curve_point {
    float threshold = 0.0f;
    long hits = 0;             // windows at or above the threshold
    long true_hits = 0;        // of them, within `exclude` residues of a site
    long sites = 0;            // sites whose window fits
    long found = 0;            // of them, with a hit within `exclude` residues
    double precision() const;  // NaN without hits
    double recall() const;     // NaN without sites
};

// The thresholds of a curve, ascending: the hit threshold and scores from
// just above the network's floor to its ceiling.
std::vector<float> curve_thresholds();

// Counts hits against sites over many proteins, at every threshold of
// curve_thresholds().
class site_evaluation {
public:
    explicit site_evaluation(int exclude);

    // Adds a protein: snen[k-1] is the best score of window k, `sites` its sites.
    void add(std::span<const float> snen, const protein_sites& sites);

    // The figures at every threshold, ascending, and at thresh.
    std::vector<curve_point> curve() const;
    curve_point at_threshold() const;

private:
    std::size_t bin(float score) const;  // thresholds at or below score
    curve_point point(std::size_t i) const;

    int exclude_;
    std::vector<float> thresholds_;
    std::vector<long> far_;    // far_[b]: far windows with exactly b thresholds at or below their score
    std::vector<long> near_;   // the same for windows near a site
    std::vector<long> found_;  // the same for each fitting site's best nearby score
    long sites_ = 0;
    std::vector<float> best_;  // working: best score near each site
};

}  // namespace ts1
