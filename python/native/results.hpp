// A sequence's scan as a Python ScanResult: the library's sequence_result,
// taken as it is and turned into Python objects (with the GIL) when read.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>

#include "testingshift1/score_sequence.hpp"

namespace ts1py {

namespace py = pybind11;

// The Python types results are built of: the Hits and Repeat named tuples.
struct result_types {
    py::object hits;
    py::object repeat;
};

// The ScanResult of a sequence of `length` residues scored as `result`.
py::object make_result(std::size_t length, ts1::sequence_result result, py::object identifier,
                       const std::shared_ptr<const result_types>& types);

// Defines ScanResult, Hits and Repeat in m and returns the types results are built of.
std::shared_ptr<const result_types> bind_results(py::module_& m);

}  // namespace ts1py
