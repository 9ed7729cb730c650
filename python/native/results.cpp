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

// A NumPy array of the n values of T at bytes.
template <typename T>
py::array_t<T> array_of(const char* bytes, std::size_t n) {
    py::array_t<T> a(static_cast<py::ssize_t>(n));
    if (n > 0) std::memcpy(a.mutable_data(), bytes, n * sizeof(T));
    return a;
}

// A scan's values as Python sees them. The arrays are made when first
// asked for, from the packed scan the result keeps: a stream hands out
// results faster when the caller looks at only some of them.
class scan_result {
public:
    scan_result(py::object identifier, const packed_head& head, std::string arrays,
                std::shared_ptr<const result_types> types)
        : identifier_(std::move(identifier)), head_(head), arrays_(std::move(arrays)), types_(std::move(types)) {}

    const py::object& identifier() const { return identifier_; }
    std::int64_t length() const { return head_.length; }
    double hit_sum() const { return head_.sumhit; }
    bool responding() const { return head_.responds != 0; }
    int code() const { return head_.code_after; }

    const py::object& scores() {
        return made(scores_, [&] { return array_of<float>(at(0), windows()); });
    }
    const py::object& upper() {
        return made(upper_, [&] { return array_of<std::int8_t>(at(windows() * sizeof(float)), windows()); });
    }
    const py::object& lower() {
        return made(lower_, [&] { return array_of<std::int8_t>(at(windows() * (sizeof(float) + 1)), windows()); });
    }
    const py::object& hits() {
        return made(hits_, [&] {
            const std::size_t first = windows() * (sizeof(float) + 2);
            return types_->hits(array_of<std::int32_t>(at(first), nhit()),
                                array_of<float>(at(first + nhit() * sizeof(std::int32_t)), nhit()));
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
    std::size_t windows() const { return static_cast<std::size_t>(head_.in1); }
    std::size_t nhit() const { return static_cast<std::size_t>(head_.nhit); }
    const char* at(std::size_t offset) const { return arrays_.data() + offset; }
    template <typename F>
    static const py::object& made(py::object& slot, F make) {
        if (!slot) slot = make();
        return slot;
    }

    py::object identifier_;
    packed_head head_;
    std::string arrays_;  // the packed arrays, in the order pack_result writes them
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

The arrays are made when first read and are the same objects afterwards.)";

}  // namespace

void pack_result(ts1::fields::buffer& out, std::size_t length, const ts1::window_scores& ws, int in1,
                 const ts1::hit_result& h, int code_after) {
    const std::size_t windows = in1 > 0 ? static_cast<std::size_t>(in1) : 0;
    const packed_head head{static_cast<std::int64_t>(length),
                           static_cast<std::int32_t>(windows),
                           h.nhit,
                           h.sumhit,
                           code_after,
                           h.idist,
                           h.ipos0,
                           h.responds ? std::uint8_t{1} : std::uint8_t{0},
                           static_cast<std::uint8_t>(h.flag)};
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
    std::memcpy(&head, bytes.data(), sizeof head);
    bytes.remove_prefix(sizeof head);
    const auto size = static_cast<std::size_t>(head.in1) * (sizeof(float) + 2) +
                      static_cast<std::size_t>(head.nhit) * (sizeof(std::int32_t) + sizeof(float));
    std::string arrays(bytes.substr(0, size));
    bytes.remove_prefix(size);
    return py::cast(scan_result(std::move(identifier), head, std::move(arrays), types));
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
