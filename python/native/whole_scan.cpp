#include "whole_scan.hpp"

#include <utility>

#include "gil.hpp"
#include "testingshift1/score_sequence.hpp"

namespace ts1py {

namespace {

// Windows scored between two looks for a signal: some 20 ms of scoring.
constexpr std::size_t piece_windows = 1 << 18;

void raise_pending_signal() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Called between two stretches, without the GIL: takes it to run the signal
// handlers; false when one raised (the exception is then pending).
bool no_signal_raised() {
    const with_gil gil;
    return PyErr_CheckSignals() == 0;
}

}  // namespace

py::object scan_whole(std::string_view seq, const ts1::window_net& nw, int code,
                      const std::shared_ptr<const result_types>& types) {
    ts1::sequence_result result;
    bool complete = false;
    {
        const without_gil nogil;
        complete = ts1::score_sequence_in_pieces(nw, seq, code, result, piece_windows, no_signal_raised);
    }
    if (!complete) throw py::error_already_set();
    raise_pending_signal();
    return make_result(seq.size(), std::move(result), py::none(), types);
}

}  // namespace ts1py
