// Network.scan's scoring of one sequence: in stretches of windows, scored
// with the GIL released, so that a pending signal (Ctrl-C) ends a long scan
// between two stretches.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>

#include "testingshift1/network.hpp"
#include "results.hpp"

namespace ts1py {

namespace py = pybind11;

// The ScanResult of every window of `seq`, scored entering with encoder
// code `code`, with its hits and repeat. Needs the GIL; raises
// py::error_already_set when a signal handler raised (KeyboardInterrupt
// for Ctrl-C) while it ran.
py::object scan_whole(std::string_view seq, const ts1::window_net& nw, int code,
                      const std::shared_ptr<const result_types>& types);

}  // namespace ts1py
