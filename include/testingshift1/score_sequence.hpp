// One sequence scored: every window under the four shift patterns, its hits,
// its repeat and the encoder code it leaves. The one place the kernel's
// steps (scan_windows, then find_hits over the sequence's windows) are put
// together; everything that scores a sequence goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "testingshift1/hits.hpp"
#include "testingshift1/network.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/scan.hpp"

namespace ts1 {

// What scoring a sequence gives.
struct sequence_result {
    window_scores windows;  // one entry per window: window k at entry k-1
    hit_result hits;        // its hits, their sum and the repeat
    int code_out = 0;       // the encoder code the scan leaves, to enter the next sequence with

    // in1: the sequence's windows (0 when it is no longer than a window).
    std::size_t window_count() const { return windows.best_score.size(); }
    std::span<const float> best_scores() const { return windows.best_score; }
    std::span<const std::int8_t> upper_shifts() const { return windows.upper_shift; }
    std::span<const std::int8_t> lower_shifts() const { return windows.lower_shift; }

    // Makes room for the windows of a sequence of `length` residues without
    // touching it, so that scoring one into this result takes no memory.
    void reserve(std::size_t length) {
        const std::size_t n = length > static_cast<std::size_t>(nwin) ? length - nwin : 0;
        windows.best_score.reserve(n);
        windows.upper_shift.reserve(n);
        windows.lower_shift.reserve(n);
    }
};

// Scores `residues` (residues[p-1] is position p) entering with encoder code
// `code_in`: the code the sequence before left, 0 for a run's first. Throws
// only std::bad_alloc.
sequence_result score_sequence(const window_net& nw, std::string_view residues, int code_in);

// The same into `out`, whose vectors keep their memory: scoring one
// sequence after another into the same result allocates only when one has
// more windows or hits than any before.
void score_sequence(const window_net& nw, std::string_view residues, int code_in, sequence_result& out);

// The same, a stretch of about `piece_windows` windows at a time (at least
// 1), calling `go_on()` after each stretch: when it returns false the scan
// stops there and this returns false, `out` then being incomplete. The
// result of a complete scan is score_sequence's, whatever the stretches.
bool score_sequence_in_pieces(const window_net& nw, std::string_view residues, int code_in, sequence_result& out,
                              std::size_t piece_windows, const std::function<bool()>& go_on);

}  // namespace ts1
