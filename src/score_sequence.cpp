#include "testingshift1/score_sequence.hpp"

#include <algorithm>

#include "testingshift1/params.hpp"
#include "testingshift1/residues.hpp"

namespace ts1 {

namespace {

// Window k reads positions k - 1 .. k + last_read, and its last encoder
// call reads position k + last_read.
constexpr long last_read = ipos(nshift, nwin) - 1;
static_assert(ipos(nshift, 1) - 1 == -1, "window k reads from position k - 1 on");

bool recognised(std::string_view seq, long position) {
    return position >= 1 && residue_code(static_cast<unsigned char>(seq[static_cast<std::size_t>(position - 1)])) != 0;
}

// Whether a stretch may start at window `first` (at least 2). The stretch is
// scanned as a sequence of its own that starts one window early, so its
// first window reads position 0, a blank, where the whole scan reads
// position first - 2; that window is dropped, but the code it leaves is the
// code entering window `first`. It equals the whole scan's when the window's
// last call reads a recognised residue, which sets the code, or when no
// position it reads is recognised, which leaves the code as it entered (the
// code the stretch before left).
bool stretch_can_start_at(std::string_view seq, std::size_t first) {
    const long k = static_cast<long>(first) - 1;  // the dropped window
    if (recognised(seq, k + last_read)) return true;
    for (long q = k - 1; q < k + last_read; ++q) {
        if (recognised(seq, q)) return false;
    }
    return true;
}

// Scores windows first..last (from 1) of seq into `out`, entering with
// `code` and leaving it as the whole scan leaves it after window `last`;
// `stretch` holds the scores of the stretch's own scan.
void score_stretch(std::string_view seq, const window_net& nw, std::size_t first, std::size_t last, int& code,
                   window_scores& stretch, window_scores& out) {
    // Window j of the stretch is window j + start of the whole sequence.
    const std::size_t start = first == 1 ? 0 : first - 2;
    scan_windows(seq.substr(start, last - start + nwin), nw, code, stretch);
    const std::size_t from = first - 1 - start;
    const std::size_t n = last - first + 1;
    const auto at = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
    std::copy_n(stretch.best_score.begin() + at(from), n, out.best_score.begin() + at(first - 1));
    std::copy_n(stretch.upper_shift.begin() + at(from), n, out.upper_shift.begin() + at(first - 1));
    std::copy_n(stretch.lower_shift.begin() + at(from), n, out.lower_shift.begin() + at(first - 1));
}

// Gives out's window vectors one entry per window of a sequence of `length` residues.
std::size_t size_windows(std::size_t length, window_scores& out) {
    const std::size_t windows = static_cast<std::size_t>(std::max(window_count(length), 0));
    out.best_score.resize(windows);
    out.upper_shift.resize(windows);
    out.lower_shift.resize(windows);
    return windows;
}

}  // namespace

void score_sequence(const window_net& nw, std::string_view residues, int code_in, sequence_result& out) {
    size_windows(residues.size(), out.windows);
    out.code_out = code_in;
    scan_windows(residues, nw, out.code_out, out.windows);
    find_hits(out.best_scores(), out.hits);
}

sequence_result score_sequence(const window_net& nw, std::string_view residues, int code_in) {
    sequence_result out;
    score_sequence(nw, residues, code_in, out);
    return out;
}

bool score_sequence_in_pieces(const window_net& nw, std::string_view residues, int code_in, sequence_result& out,
                              std::size_t piece_windows, const std::function<bool()>& go_on) {
    const std::size_t windows = size_windows(residues.size(), out.windows);
    out.code_out = code_in;
    const std::size_t piece = std::max<std::size_t>(piece_windows, 1);
    window_scores stretch;
    for (std::size_t first = 1; first <= windows;) {
        std::size_t last = std::min(windows, first + piece - 1);
        while (last < windows && !stretch_can_start_at(residues, last + 1)) ++last;
        if (first == 1 && last == windows) {
            scan_windows(residues, nw, out.code_out, out.windows);
        } else {
            score_stretch(residues, nw, first, last, out.code_out, stretch, out.windows);
        }
        if (!go_on()) return false;
        first = last + 1;
    }
    find_hits(out.best_scores(), out.hits);
    return true;
}

}  // namespace ts1
