#include "results.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>
#include <type_traits>

#include "testingshift1/params.hpp"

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

// A NumPy array of the n values of T at values.
template <typename T>
py::array_t<T> array_of(const T* values, std::size_t n) {
    py::array_t<T> a(static_cast<py::ssize_t>(n));
    if (n > 0) std::memcpy(a.mutable_data(), values, n * sizeof(T));
    return a;
}

// n values of T read from the packed bytes, which are advanced past them.
template <typename T>
void take(std::string_view& bytes, T* into, std::size_t n) {
    if (n > 0) std::memcpy(into, bytes.data(), n * sizeof(T));
    bytes.remove_prefix(n * sizeof(T));
}

// A scan's values as Python sees them. The arrays are made when first
// asked for, from the values the result keeps: a stream hands out results
// faster when the caller looks at only some of them.
class scan_result {
public:
    scan_result(py::object identifier, const packed_head& head, window_arrays windows,
                std::vector<std::int32_t> hit_positions, std::vector<float> hit_scores,
                std::shared_ptr<const result_types> types)
        : identifier_(std::move(identifier)),
          head_(head),
          windows_(std::move(windows)),
          hit_positions_(std::move(hit_positions)),
          hit_scores_(std::move(hit_scores)),
          types_(std::move(types)) {}

    const py::object& identifier() const { return identifier_; }
    std::int64_t length() const { return head_.length; }
    double hit_sum() const { return head_.sumhit; }
    bool responding() const { return head_.responds != 0; }
    int code() const { return head_.code_after; }

    const py::object& scores() {
        return made(scores_, [&] { return array_of(windows_.scores(), windows()); });
    }
    const py::object& upper() {
        return made(upper_, [&] { return array_of(windows_.upper(), windows()); });
    }
    const py::object& lower() {
        return made(lower_, [&] { return array_of(windows_.lower(), windows()); });
    }
    const py::object& hits() {
        return made(hits_, [&] {
            return types_->hits(array_of(hit_positions_.data(), hit_positions_.size()),
                                array_of(hit_scores_.data(), hit_scores_.size()));
        });
    }
    const py::object& repeat() {
        return made(repeat_, [&] { return head_.flag != 0 ? types_->repeat(head_.idist, head_.ipos0) : py::none(); });
    }
    // Residue position of each window.
    const py::object& positions() {
        return made(positions_, [&] {
            py::array_t<std::int32_t> a(static_cast<py::ssize_t>(windows()));
            std::int32_t* p = a.mutable_data();
            for (std::size_t k = 0; k < windows(); ++k) p[k] = ts1::window_residue(static_cast<int>(k) + 1);
            return a;
        });
    }
    std::string repr() {
        return "ScanResult(identifier=" + std::string(py::repr(identifier_)) +
               ", length=" + std::to_string(head_.length) + ", windows=" + std::to_string(windows()) +
               ", hits=" + std::to_string(nhit()) + ", hit_sum=" + std::string(py::repr(py::float_(hit_sum()))) +
               ", responding=" + (responding() ? "True" : "False") + ", repeat=" + std::string(py::repr(repeat())) +
               ", code=" + std::to_string(code()) + ")";
    }

private:
    std::size_t windows() const { return windows_.size(); }
    std::size_t nhit() const { return hit_positions_.size(); }
    template <typename F>
    static const py::object& made(py::object& slot, F make) {
        if (!slot) slot = make();
        return slot;
    }

    py::object identifier_;
    packed_head head_;
    window_arrays windows_;
    std::vector<std::int32_t> hit_positions_;
    std::vector<float> hit_scores_;
    std::shared_ptr<const result_types> types_;
    py::object scores_, upper_, lower_, hits_, repeat_, positions_;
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
            scan of the next sequence to score it as a run would

Positions count residues from 1 and point at the residue before the
window's centre, as the result report does; ts1 scan's tables give the
centre, one more. docs/coordinates.md (in the Debian package under
/usr/share/doc/testingshift1/docs) has every output's coordinates.

The arrays are made when first read and are the same objects afterwards.)";

// The head of the result of a sequence of `length` residues with
// `windows` windows.
packed_head head_of(std::size_t length, std::size_t windows, const ts1::hit_result& h, int code_after) {
    return {static_cast<std::int64_t>(length),
            static_cast<std::int32_t>(windows),
            h.nhit,
            h.sumhit,
            code_after,
            h.idist,
            h.ipos0,
            h.responds ? std::uint8_t{1} : std::uint8_t{0},
            static_cast<std::uint8_t>(h.flag)};
}

}  // namespace

window_arrays::window_arrays(std::size_t windows)
    : size_(windows),
      // Left unset: a window's memory is touched when it is set.
      scores_(new float[windows]),
      upper_(new std::int8_t[windows]),
      lower_(new std::int8_t[windows]) {}

void window_arrays::set(std::size_t first, const ts1::window_scores& ws, std::size_t from, std::size_t n) {
    std::copy_n(ws.snen.begin() + static_cast<std::ptrdiff_t>(from), n, scores_.get() + first);
    for (std::size_t k = 0; k < n; ++k) {
        upper_[first + k] = static_cast<std::int8_t>(ws.unen[from + k]);
        lower_[first + k] = static_cast<std::int8_t>(ws.lnen[from + k]);
    }
}

void pack_result(ts1::fields::buffer& out, std::size_t length, const ts1::window_scores& ws, int in1,
                 const ts1::hit_result& h, int code_after) {
    const std::size_t windows = in1 > 0 ? static_cast<std::size_t>(in1) : 0;
    const packed_head head = head_of(length, windows, h, code_after);
    put(out, &head, 1);
    put(out, ws.snen.data(), windows);
    put_shifts(out, ws.unen, windows);
    put_shifts(out, ws.lnen, windows);
    put(out, h.in3.data(), h.in3.size());
    put(out, h.din3.data(), h.din3.size());
}

py::object unpack_result(std::string_view& bytes, py::object identifier,
                         const std::shared_ptr<const result_types>& types) {
    packed_head head;
    take(bytes, &head, 1);
    const auto windows = static_cast<std::size_t>(head.in1);
    const auto nhit = static_cast<std::size_t>(head.nhit);
    window_arrays arrays(windows);
    take(bytes, arrays.scores(), windows);
    take(bytes, arrays.upper(), windows);
    take(bytes, arrays.lower(), windows);
    std::vector<std::int32_t> positions(nhit);
    std::vector<float> scores(nhit);
    take(bytes, positions.data(), nhit);
    take(bytes, scores.data(), nhit);
    return py::cast(
        scan_result(std::move(identifier), head, std::move(arrays), std::move(positions), std::move(scores), types));
}

py::object make_result(std::size_t length, window_arrays arrays, const ts1::hit_result& h, int code_after,
                       py::object identifier, const std::shared_ptr<const result_types>& types) {
    const packed_head head = head_of(length, arrays.size(), h, code_after);
    std::vector<std::int32_t> positions(h.in3.begin(), h.in3.end());
    return py::cast(scan_result(std::move(identifier), head, std::move(arrays), std::move(positions),
                                std::vector<float>(h.din3.begin(), h.din3.end()), types));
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
        .def_property_readonly("identifier", &scan_result::identifier)
        .def_property_readonly("length", &scan_result::length)
        .def_property_readonly("scores", &scan_result::scores)
        .def_property_readonly("upper", &scan_result::upper)
        .def_property_readonly("lower", &scan_result::lower)
        .def_property_readonly("positions", &scan_result::positions)
        .def_property_readonly("hits", &scan_result::hits)
        .def_property_readonly("hit_sum", &scan_result::hit_sum)
        .def_property_readonly("responding", &scan_result::responding)
        .def_property_readonly("repeat", &scan_result::repeat)
        .def_property_readonly("code", &scan_result::code)
        .def("__repr__", &scan_result::repr);
    return types;
}

}  // namespace ts1py
