#include "whole_scan.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "gil.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/residues.hpp"
#include "testingshift1/scan.hpp"

namespace ts1py {

namespace {

// Windows scored between two looks for a signal: some 20 ms of scoring.
constexpr int piece_windows = 1 << 18;

// Window k reads positions k - 1 .. k + last_read, and its last encoder
// call reads position k + last_read.
constexpr int last_read = ts1::ipos(ts1::nshift, ts1::nwin) - 1;
static_assert(ts1::ipos(ts1::nshift, 1) - 1 == -1, "window k reads from position k - 1 on");

bool recognised(std::string_view seq, long position) {
    return position >= 1 &&
           ts1::residue_code(static_cast<unsigned char>(seq[static_cast<std::size_t>(position - 1)])) != 0;
}

// Whether a piece may start at window `first` (at least 2). The piece is
// scanned as a sequence of its own that starts one window early, so its
// first window reads position 0, a blank, where the whole scan reads
// position first - 2; that window is dropped, but the code it leaves is
// the code entering window `first`. It equals the whole scan's when the
// window's last call reads a recognised residue, which sets the code, or
// when no position it reads is recognised, which leaves the code as it
// entered (the code the piece before left).
bool piece_can_start_at(std::string_view seq, int first) {
    const long k = first - 1;  // the dropped window
    if (recognised(seq, k + last_read)) return true;
    for (long q = k - 1; q < k + last_read; ++q) {
        if (recognised(seq, q)) return false;
    }
    return true;
}

// Scores windows first..last of seq into `arrays`, entering with `code`
// and leaving it as the whole scan leaves it after window `last`; `piece`
// holds the scores of the piece's own scan.
void score_piece(std::string_view seq, const ts1::window_net& nw, int first, int last, int& code,
                 ts1::window_scores& piece, window_arrays& arrays) {
    // Window j of the piece is window j + start of the whole sequence.
    const int start = first == 1 ? 0 : first - 2;
    ts1::scan_windows(seq.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(last - start + ts1::nwin)),
                      nw, code, piece);
    arrays.set(static_cast<std::size_t>(first - 1), piece, static_cast<std::size_t>(first - 1 - start),
               static_cast<std::size_t>(last - first + 1));
}

void raise_pending_signal() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

py::object scan_whole(std::string_view seq, const ts1::window_net& nw, int code,
                      const std::shared_ptr<const result_types>& types) {
    const int in1 = ts1::window_count(seq.size());
    window_arrays arrays(static_cast<std::size_t>(std::max(in1, 0)));
    ts1::window_scores piece;
    for (int first = 1; first <= in1;) {
        int last = std::min(in1, first + piece_windows - 1);
        while (last < in1 && !piece_can_start_at(seq, last + 1)) ++last;
        {
            const without_gil nogil;
            score_piece(seq, nw, first, last, code, piece, arrays);
        }
        raise_pending_signal();
        first = last + 1;
    }
    ts1::hit_result h;
    {
        const without_gil nogil;
        ts1::find_hits(std::span<const float>(arrays.scores(), arrays.size()), h);
    }
    raise_pending_signal();
    return make_result(seq.size(), std::move(arrays), h, code, py::none(), types);
}

}  // namespace ts1py
