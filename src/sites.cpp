/*
 * Ties a list of known sites to scanned proteins and measures how well window scores find them
 * over a range of thresholds. site_index groups the sites by identifier, gives out a protein's
 * sites when asked for them, and can report at the end a site whose protein never came up.
 * site_evaluation::add takes such a set of sites with the protein's scores and only raises counts
 * per score bin. The curve is summed from those bins on request, so the order of the proteins does
 * not matter.
 */
#include "testingshift1/sites.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "testingshift1/params.hpp"

namespace ts1 {

namespace {

static_assert(window_centre(1) == ncen, "window k's centre slot reads residue k + ncen - 1");

// A place in an input: "line 12" of a file, "item 12" of a list.
std::string place(std::size_t line, std::string_view unit) { return std::string(unit) + " " + std::to_string(line); }

std::string at_line(const std::string& name, std::size_t line, std::string_view unit) {
    return line > 0 ? name + ": " + place(line, unit) + ": " : name + ": ";
}

// An identifier in a message: between single quotes, its odd bytes escaped.
std::string shown(std::string_view identifier) { return quoted(identifier, {.mark = '\''}); }

// Thresholds of a curve: scores 0.1 + 0.8 * 10^(-7 + 7 i / steps), the
// network's whole range on a log scale above its floor, and thresh.
constexpr int curve_steps = 140;

}  // namespace

// Xor comes before the multiplication, which wraps modulo 2^64. The cast keeps bytes above 127
// from being sign-extended where char is signed.
std::uint64_t identifier_hash(std::string_view identifier) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : identifier) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

// Stores the identifier's hash with the line of its first use. emplace leaves an existing entry
// alone, so the error can name that first place.
void unique_identifiers::add(std::string_view identifier, std::size_t line, const std::string& input,
                             std::string_view unit) {
    if (identifier.empty()) return;
    const auto [it, fresh] = lines_.emplace(identifier_hash(identifier), line);
    if (!fresh) {
        throw error(at_line(input, line, unit) + "the identifier " + shown(identifier) + " is used again (first at " +
                    place(it->second, unit) + ")");
    }
}

// Centre 20 belongs to window 1 and can fit, while centre 19 would need window 0 and cannot. A
// sequence too short for a window has no centre that fits.
bool window_fits(long c, std::size_t L) {
    const long k = centred_window(c);
    return k >= 1 && k <= window_count(L);
}

site_index::site_index(const site_list& sites) : list_(sites) {
    for (std::size_t i = 0; i < sites.sites.size(); ++i) {
        const site& s = sites.sites[i];
        // Records without an identifier may be many (unique_identifiers lets them be).
        if (s.identifier.empty())
            throw error(at_line(sites.name, s.line, sites.unit) + "the site's identifier is empty");
        by_id_[s.identifier].listed.push_back(i);
    }
    // Sorting puts equal positions side by side, so comparing neighbours finds each repeat. It
    // also leaves sites.all ascending, which the moving index in site_evaluation::add relies on.
    for (auto& [id, e] : by_id_) {
        std::stable_sort(e.listed.begin(), e.listed.end(), [&](std::size_t a, std::size_t b) {
            return sites.sites[a].position < sites.sites[b].position;
        });
        for (std::size_t j = 1; j < e.listed.size(); ++j) {
            const site& a = sites.sites[e.listed[j - 1]];
            const site& b = sites.sites[e.listed[j]];
            if (a.position == b.position) {
                const site& later = a.line > b.line ? a : b;
                const site& earlier = a.line > b.line ? b : a;
                throw error(at_line(sites.name, later.line, sites.unit) + "site " + std::to_string(later.position) +
                            " of " + shown(id) + " is listed twice (also at " + place(earlier.line, sites.unit) + ")");
            }
        }
        for (const std::size_t i : e.listed) e.sites.all.push_back(sites.sites[i].position);
    }
    count_ = sites.sites.size();
}

// The first call for an identifier checks its sites and splits off the fitting ones; later calls
// return the stored result, so their lengths are not looked at and no skip message is repeated. An
// identifier without sites gets the shared empty set, not an error.
const protein_sites& site_index::of(std::string_view identifier, std::size_t scanned, std::size_t length,
                                    std::vector<std::string>& skipped) {
    const auto it = by_id_.find(std::string(identifier));
    if (it == by_id_.end()) return none_;
    entry& e = it->second;
    if (!e.seen) {
        e.seen = true;
        for (const std::size_t i : e.listed) {
            const site& s = list_.sites[i];
            if (s.position < 1 || static_cast<std::size_t>(s.position) > length) {
                throw error(at_line(list_.name, s.line, list_.unit) + "site " + std::to_string(s.position) +
                            " lies outside " + shown(s.identifier) + ", which has " + std::to_string(length) +
                            " residues");
            }
            // A site inside the protein whose window does not fit is only reported. It stays in
            // sites.all, so windows near it still count as near, but it is left out of the sites
            // that recall is measured on.
            if (window_fits(s.position, scanned)) {
                e.sites.fitting.push_back(s.position);
                continue;
            }
            const std::string where = scanned < length
                                          ? "the " + std::to_string(scanned) +
                                                " residues the scan reads of the protein's " + std::to_string(length)
                                          : "the protein's " + std::to_string(length) + " residues";
            skipped.push_back(at_line(list_.name, s.line, list_.unit) + "site " + std::to_string(s.position) + " of " +
                              shown(s.identifier) + " is skipped: its window does not fit in " + where +
                              " (a centre lies 20 residues or more from each end)");
        }
    }
    return e.sites;
}

// Call this after the last protein, since an entry counts as seen only once of() was asked for it.
// The lookup cannot miss: the constructor made an entry for each listed site.
void site_index::check_all_seen() const {
    for (const site& s : list_.sites) {
        if (!by_id_.at(s.identifier).seen)
            throw error(at_line(list_.name, s.line, list_.unit) + "no protein has the identifier " +
                        shown(s.identifier));
    }
}

double curve_point::precision() const {
    return hits > 0 ? static_cast<double>(true_hits) / static_cast<double>(hits)
                    : std::numeric_limits<double>::quiet_NaN();
}

// Counts sites, not windows: several hits around one site raise found by one. Without sites the
// ratio is undefined and NaN is returned.
double curve_point::recall() const {
    return sites > 0 ? static_cast<double>(found) / static_cast<double>(sites)
                     : std::numeric_limits<double>::quiet_NaN();
}

std::vector<float> curve_thresholds() {
    std::vector<float> t;
    for (int i = 0; i <= curve_steps; ++i) {
        // With 140 steps, i = 100 gives 0.8 * 10^-2 above the floor, a threshold of 0.108; i = 140
        // gives 0.9.
        const double above = 0.8 * std::pow(10.0, -7.0 + 7.0 * i / curve_steps);
        t.push_back(static_cast<float>(0.1 + above));
    }
    t.push_back(thresh);
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

// There is one bin more than there are thresholds, for scores below them all. The bins are sized
// from thresholds_, so the class must declare thresholds_ before them.
site_evaluation::site_evaluation(int exclude)
    : exclude_(exclude),
      thresholds_(curve_thresholds()),
      far_(thresholds_.size() + 1),
      near_(thresholds_.size() + 1),
      found_(thresholds_.size() + 1) {}

std::size_t site_evaluation::bin(float score) const {
    // A NaN score is below every threshold, as the hit test's comparison has it.
    if (!(score >= thresholds_.front())) return 0;
    // The bin is the number of thresholds at or below the score, so a score equal to a threshold
    // passes it. With thresholds 0.2, 0.5 and 0.9, a score of 0.5 lands in bin 2.
    return static_cast<std::size_t>(std::upper_bound(thresholds_.begin(), thresholds_.end(), score) -
                                    thresholds_.begin());
}

void site_evaluation::add(std::span<const float> snen, const protein_sites& sites) {
    // Starting at minus infinity puts a site whose windows score only NaN into bin 0, where it
    // counts as a site but is never found.
    best_.assign(sites.fitting.size(), -std::numeric_limits<float>::infinity());
    std::size_t near_from = 0;  // first site that may be within exclude of the window
    for (std::size_t i = 0; i < snen.size(); ++i) {
        // Centres rise with i and the sites are ascending, so near_from never has to move back.
        // With exclude 2 and centre 50, a site at 47 is passed over and one at 52 makes the window
        // near.
        const long c = window_centre(static_cast<long>(i) + 1);
        while (near_from < sites.all.size() && sites.all[near_from] < c - exclude_) ++near_from;
        const bool near = near_from < sites.all.size() && sites.all[near_from] <= c + exclude_;
        ++(near ? near_ : far_)[bin(snen[i])];
    }
    // Each fitting site's best score among the windows within exclude of
    // it: only windows of the protein are visited, however large exclude is.
    const long windows = static_cast<long>(snen.size());
    for (std::size_t s = 0; s < sites.fitting.size(); ++s) {
        const long c = sites.fitting[s];
        // Clamping keeps k inside snen. For a site at residue 22 and exclude 5, the windows would
        // run from -2 to 8, and the loop starts at 1.
        const long first = std::max(centred_window(c - exclude_), 1L);
        const long last = std::min(centred_window(c + exclude_), windows);
        for (long k = first; k <= last; ++k) {
            const float v = snen[static_cast<std::size_t>(k - 1)];
            if (v > best_[s]) best_[s] = v;
        }
        ++found_[bin(best_[s])];
        ++sites_;
    }
}

curve_point site_evaluation::point(std::size_t i) const {
    // Scores in bin b lie at or above the thresholds 0..b-1.
    curve_point p;
    p.threshold = thresholds_[i];
    p.sites = sites_;
    // Threshold i is passed by the bins from i + 1 up; for i = 0 that leaves out only bin 0.
    for (std::size_t b = i + 1; b < far_.size(); ++b) {
        p.hits += far_[b] + near_[b];
        p.true_hits += near_[b];
        p.found += found_[b];
    }
    return p;
}

std::vector<curve_point> site_evaluation::curve() const {
    std::vector<curve_point> c;
    // Thresholds ascend, so hits and found can only fall or stay level along the curve.
    for (std::size_t i = 0; i < thresholds_.size(); ++i) c.push_back(point(i));
    return c;
}

curve_point site_evaluation::at_threshold() const {
    // Exact float comparison works here because curve_thresholds puts thresh itself into the list.
    const auto it = std::find(thresholds_.begin(), thresholds_.end(), thresh);
    return point(static_cast<std::size_t>(it - thresholds_.begin()));
}

}  // namespace ts1
