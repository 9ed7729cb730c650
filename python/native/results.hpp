// A sequence's scan as a Python ScanResult: packed into bytes where it is
// scored (any thread, no Python), built into Python objects with the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>

#include "fields.hpp"
#include "hits.hpp"
#include "scan.hpp"

namespace ts1py {

namespace py = pybind11;

// Appends to out the scan of a sequence of `length` residues: the best
// scores and shifts of its windows 1..in1 (none when in1 <= 0), its hits and
// repeat, and the encoder code after it.
void pack_result(ts1::fields::buffer& out, std::size_t length, const ts1::window_scores& ws, int in1,
                 const ts1::hit_result& h, int code_after);

// The Python types results are built of: the Hits and Repeat named tuples.
struct result_types {
    py::object hits;
    py::object repeat;
};

// Builds the ScanResult of the packed scan at the start of bytes, which is
// advanced past it.
py::object unpack_result(std::string_view& bytes, py::object identifier,
                         const std::shared_ptr<const result_types>& types);

// Defines ScanResult, Hits and Repeat in m and returns the types results are built of.
std::shared_ptr<const result_types> bind_results(py::module_& m);

}  // namespace ts1py
