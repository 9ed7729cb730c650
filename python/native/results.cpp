#include "results.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "params.hpp"

namespace ts1py {

namespace {

// The fixed part of a packed scan; the arrays follow it: in1 scores (float),
// in1 upper and in1 lower shifts (int8), nhit positions (int32) and nhit
// hit scores (float).
struct packed_head {
    std::int64_t length;
    std::int32_t in1;  // windows, 0 when none
    std::int32_t nhit;
    float sumhit;
    std::int32_t code_after;
    std::int32_t idist;
    std::int32_t ipos0;
    std::uint8_t responds;
    std::uint8_t flag;
};
static_assert(std::is_trivially_copyable_v<packed_head>);

template <typename T>
void put(ts1::fields::buffer& out, const T* values, std::size_t n) {
    if (n > 0) std::memcpy(out.extend(n * sizeof(T)), values, n * sizeof(T));
}

// The shifts of windows 0..n-1 as one byte each.
void put_shifts(ts1::fields::buffer& out, const std::vector<int>& shifts, std::size_t n) {
    char* p = out.extend(n);
    for (std::size_t k = 0; k < n; ++k) p[k] = static_cast<char>(static_cast<std::int8_t>(shifts[k]));
}

// A NumPy array of n values of T copied from the start of bytes, which is advanced past them.
template <typename T>
py::array_t<T> take_array(std::string_view& bytes, std::size_t n) {
    py::array_t<T> a(static_cast<py::ssize_t>(n));
    if (n > 0) std::memcpy(a.mutable_data(), bytes.data(), n * sizeof(T));
    bytes.remove_prefix(n * sizeof(T));
    return a;
}

// A scan's values as Python sees them.
struct scan_result {
    py::object identifier;
    std::int64_t length = 0;
    py::object scores, upper, lower;
    py::object hits;
    float hit_sum = 0.0f;
    bool responding = false;
    py::object repeat;
    int code = 0;

    // Residue position of each window: window k is shown at residue k + half - 1.
    py::array_t<std::int32_t> positions() const {
        const auto n = static_cast<std::size_t>(py::len(scores));
        py::array_t<std::int32_t> a(static_cast<py::ssize_t>(n));
        std::int32_t* p = a.mutable_data();
        for (std::size_t k = 0; k < n; ++k) p[k] = static_cast<std::int32_t>(k) + ts1::half;
        return a;
    }
    std::string repr() const {
        return "ScanResult(identifier=" + std::string(py::repr(identifier)) + ", length=" + std::to_string(length) +
               ", windows=" + std::to_string(py::len(scores)) + ", hits=" + std::to_string(py::len(hits.attr("positions"))) +
               ", hit_sum=" + std::string(py::repr(py::float_(hit_sum))) +
               ", responding=" + (responding ? "True" : "False") + ", repeat=" + std::string(py::repr(repeat)) +
               ", code=" + std::to_string(code) + ")";
    }
};

constexpr const char* scan_result_doc = R"(The scan of one sequence.

identifier  the identifier given with the sequence to scan_many, else None
length      number of residues
scores      float32 array, the best score of each window: scores[k-1] is
            window k, which covers residues k..k+38; a sequence of 39
            residues or fewer has none
upper       int8 array, the upper shift (0 or 1) of the pattern that gave
            each window its score
lower       int8 array, the lower shift (0 or -1) of that pattern
positions   int32 array, the residue (from 1) at which each window is
            shown: window k at residue k + 18
hits        Hits(positions, scores): the windows scoring at least THRESHOLD,
            in order, as int32 residue positions and float32 scores
hit_sum     the running single-precision sum of the hit scores
responding  True when the sequence has at least one hit
repeat      Repeat(distance, position) when the hit spacing shows a repeat,
            else None
code        the encoder code after the sequence: give it as `code` to the
            scan of the next sequence to score it as a run would)";

}  // namespace

void pack_result(ts1::fields::buffer& out, std::size_t length, const ts1::window_scores& ws, int in1,
                 const ts1::hit_result& h, int code_after) {
    const std::size_t windows = in1 > 0 ? static_cast<std::size_t>(in1) : 0;
    const packed_head head{static_cast<std::int64_t>(length), static_cast<std::int32_t>(windows), h.nhit, h.sumhit,
                           code_after, h.idist, h.ipos0, h.responds ? std::uint8_t{1} : std::uint8_t{0},
                           static_cast<std::uint8_t>(h.flag)};
    put(out, &head, 1);
    put(out, ws.snen.data(), windows);
    put_shifts(out, ws.unen, windows);
    put_shifts(out, ws.lnen, windows);
    put(out, h.in3.data(), h.in3.size());
    put(out, h.din3.data(), h.din3.size());
}

py::object unpack_result(std::string_view& bytes, py::object identifier, const result_types& types) {
    packed_head head;
    std::memcpy(&head, bytes.data(), sizeof head);
    bytes.remove_prefix(sizeof head);
    const auto windows = static_cast<std::size_t>(head.in1);
    const auto nhit = static_cast<std::size_t>(head.nhit);
    scan_result r;
    r.identifier = std::move(identifier);
    r.length = head.length;
    r.scores = take_array<float>(bytes, windows);
    r.upper = take_array<std::int8_t>(bytes, windows);
    r.lower = take_array<std::int8_t>(bytes, windows);
    py::object positions = take_array<std::int32_t>(bytes, nhit);
    py::object scores = take_array<float>(bytes, nhit);
    r.hits = types.hits(positions, scores);
    r.hit_sum = head.sumhit;
    r.responding = head.responds != 0;
    r.repeat = head.flag != 0 ? types.repeat(head.idist, head.ipos0) : py::none();
    r.code = head.code_after;
    return py::cast(std::move(r));
}

std::shared_ptr<const result_types> bind_results(py::module_& m) {
    py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    auto types = std::make_shared<result_types>();
    types->hits = namedtuple("Hits", py::make_tuple("positions", "scores"));
    types->hits.attr("__doc__") = "The hits of a sequence: residue positions (int32 array) and scores (float32 array).";
    types->hits.attr("__module__") = m.attr("__name__");
    types->repeat = namedtuple("Repeat", py::make_tuple("distance", "position"));
    types->repeat.attr("__doc__") = "A repeat: the distance between its hits and the position of its first hit.";
    types->repeat.attr("__module__") = m.attr("__name__");
    m.attr("Hits") = types->hits;
    m.attr("Repeat") = types->repeat;

    py::class_<scan_result>(m, "ScanResult", scan_result_doc)
        .def_readonly("identifier", &scan_result::identifier)
        .def_readonly("length", &scan_result::length)
        .def_readonly("scores", &scan_result::scores)
        .def_readonly("upper", &scan_result::upper)
        .def_readonly("lower", &scan_result::lower)
        .def_property_readonly("positions", &scan_result::positions)
        .def_readonly("hits", &scan_result::hits)
        .def_property_readonly("hit_sum", [](const scan_result& r) { return static_cast<double>(r.hit_sum); })
        .def_readonly("responding", &scan_result::responding)
        .def_readonly("repeat", &scan_result::repeat)
        .def_readonly("code", &scan_result::code)
        .def("__repr__", &scan_result::repr);
    return types;
}

}  // namespace ts1py
