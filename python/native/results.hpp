// A sequence's scan as a Python ScanResult: packed into bytes where it is
// scored (any thread, no Python), built into Python objects with the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "testingshift1/fields.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/scan.hpp"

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

// The best scores and shifts of a sequence's windows as a ScanResult keeps
// them, filled a stretch of windows at a time. The memory of a window is
// touched when it is set, not before.
class window_arrays {
public:
    window_arrays() = default;
    explicit window_arrays(std::size_t windows);

    // Sets windows first+1..first+n (entries first..first+n-1) from entries
    // from..from+n-1 of ws.
    void set(std::size_t first, const ts1::window_scores& ws, std::size_t from, std::size_t n);

    std::size_t size() const { return size_; }
    const float* scores() const { return scores_.get(); }
    const std::int8_t* upper() const { return upper_.get(); }
    const std::int8_t* lower() const { return lower_.get(); }
    float* scores() { return scores_.get(); }
    std::int8_t* upper() { return upper_.get(); }
    std::int8_t* lower() { return lower_.get(); }

private:
    std::size_t size_ = 0;
    std::unique_ptr<float[]> scores_;
    std::unique_ptr<std::int8_t[]> upper_, lower_;
};

// The ScanResult of a sequence of `length` residues, all of whose windows
// `arrays` holds, with its hits `h` and the encoder code after it.
py::object make_result(std::size_t length, window_arrays arrays, const ts1::hit_result& h, int code_after,
                       py::object identifier, const std::shared_ptr<const result_types>& types);

// Defines ScanResult, Hits and Repeat in m and returns the types results are built of.
std::shared_ptr<const result_types> bind_results(py::module_& m);

}  // namespace ts1py
