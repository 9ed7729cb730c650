/*
 * Turns a finished ts1::sequence_result into the ScanResult object that Python sees. bind_results
 * runs at import: it creates the Hits and Repeat named tuple classes, registers ScanResult and
 * returns the classes in a shared result_types. make_result then moves each scan's values into a
 * scan_result along with that pointer. Its getters convert the values to NumPy arrays or tuples
 * and keep them in slots without a lock of their own, so creating, reading and destroying a result
 * all need the GIL.
 */
#include "results.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testingshift1/params.hpp"

namespace ts1py {

namespace {

// A NumPy array of the n values of T at values.
template <typename T>
py::array_t<T> array_of(const T* values, std::size_t n) {
    // The array allocates and owns its memory, so it stays valid after the vector it was filled
    // from is gone.
    py::array_t<T> a(static_cast<py::ssize_t>(n));
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (n > 0) std::memcpy(a.mutable_data(), values, n * sizeof(T));
    return a;
}

// The element type of the vector decides the array's dtype, so changing a vector's type in the
// library changes what Python callers receive.
template <typename T>
py::array_t<T> array_of(const std::vector<T>& values) {
    return array_of(values.data(), values.size());
}

// A scan's values as Python sees them. The arrays are made when first
// asked for, from the values the result keeps: a stream hands out results
// faster when the caller looks at only some of them.
class scan_result {
public:
    // Takes its arguments by value and moves them in, so the result's vectors change owner without
    // their elements being copied.
    scan_result(py::object identifier, std::size_t length, ts1::sequence_result result,
                std::shared_ptr<const result_types> types)
        : identifier_(std::move(identifier)), length_(length), result_(std::move(result)), types_(std::move(types)) {}

    const py::object& identifier() const { return identifier_; }
    std::size_t length() const { return length_; }
    // Widening to double keeps the value but shows more digits in Python: a single-precision 0.1
    // prints as 0.10000000149011612.
    double hit_sum() const { return result_.hits.hit_sum; }
    bool responding() const { return result_.hits.responds(); }
    int code() const { return result_.code_out; }

    // Python gets the very array held in the slot, and it is writable. A caller that changes it
    // sees the change on the next read, while result_, and with it hits and hit_sum, stays as it
    // was.
    const py::object& scores() {
        return made(scores_, [&] { return array_of(result_.windows.best_score); });
    }
    const py::object& upper() {
        return made(upper_, [&] { return array_of(result_.windows.upper_shift); });
    }
    const py::object& lower() {
        return made(lower_, [&] { return array_of(result_.windows.lower_shift); });
    }
    const py::object& hits() {
        return made(hits_, [&] {
            const std::vector<int>& positions = result_.hits.hit_positions;
            // The cast below reads the int positions as int32_t to fix the dtype at int32. Where
            // the sizes differ, the build stops here instead of reading wrong elements.
            static_assert(sizeof(int) == sizeof(std::int32_t));
            return types_->hits(array_of(reinterpret_cast<const std::int32_t*>(positions.data()), positions.size()),
                                array_of(result_.hits.hit_scores));
        });
    }
    const py::object& repeat() {
        return made(repeat_, [&] {
            const ts1::repeat_found& r = result_.hits.repeat;
            // None is cached too: a slot holding None is not an empty slot, so the lambda is not
            // run again. Distance and start are read only when a repeat was found.
            return r.found ? types_->repeat(r.distance, r.start) : py::none();
        });
    }
    // Residue position of each window.
    const py::object& positions() {
        return made(positions_, [&] {
            py::array_t<std::int32_t> a(static_cast<py::ssize_t>(windows()));
            std::int32_t* p = a.mutable_data();
            // Windows are numbered from 1 and array elements from 0, hence the k + 1. Element 0 is
            // window 1, covering residues 1 to 39 and shown at residue 19; element 1 is window 2,
            // shown at 20.
            for (std::size_t k = 0; k < windows(); ++k) p[k] = ts1::window_residue(static_cast<int>(k) + 1);
            return a;
        });
    }
    // Not const, because repeat() may fill its slot. The hits are only counted, so printing a
    // result does not build the arrays. Python's own repr writes the sum, giving the same digits
    // as the hit_sum attribute.
    std::string repr() {
        return "ScanResult(identifier=" + std::string(py::repr(identifier_)) + ", length=" + std::to_string(length_) +
               ", windows=" + std::to_string(windows()) + ", hits=" + std::to_string(result_.hits.hit_count()) +
               ", hit_sum=" + std::string(py::repr(py::float_(hit_sum()))) +
               ", responding=" + (responding() ? "True" : "False") + ", repeat=" + std::string(py::repr(repeat())) +
               ", code=" + std::to_string(code()) + ")";
    }

private:
    std::size_t windows() const { return result_.window_count(); }
    template <typename F>
    static const py::object& made(py::object& slot, F make) {
        // If make throws, the slot stays empty and the next read tries again.
        if (!slot) slot = make();
        return slot;
    }

    // Destroying this and the cached objects below changes Python reference counts, which is why a
    // scan_result may not be dropped on a thread without the GIL.
    py::object identifier_;
    std::size_t length_;
    ts1::sequence_result result_;
    // Shared by the results of a module, and keeps the named tuple classes usable for as long as a
    // result exists.
    std::shared_ptr<const result_types> types_;
    // Null until the getter of the same name first runs.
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

}  // namespace

py::object make_result(std::size_t length, ts1::sequence_result result, py::object identifier,
                       const std::shared_ptr<const result_types>& types) {
    // Casting a temporary makes pybind11 move it into the new Python object. ScanResult must
    // already be registered by bind_results, or the cast throws.
    return py::cast(scan_result(std::move(identifier), length, std::move(result), types));
}

std::shared_ptr<const result_types> bind_results(py::module_& m) {
    // Named tuples let callers unpack a value, as in positions, scores = result.hits, as well as
    // use the field names.
    py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    auto types = std::make_shared<result_types>();
    types->hits = namedtuple("Hits", py::make_tuple("positions", "scores"));
    types->hits.attr("__doc__") = "The hits of a sequence: residue positions (int32 array) and scores (float32 array).";
    // namedtuple takes the module name from the Python code calling it, which is not this module
    // when the call comes from C++. Pickle finds a class by its module and name, so this and the
    // attributes set on m below belong together.
    types->hits.attr("__module__") = m.attr("__name__");
    types->repeat = namedtuple("Repeat", py::make_tuple("distance", "position"));
    types->repeat.attr("__doc__") = "A repeat: the distance between its hits and the position of its first hit.";
    types->repeat.attr("__module__") = m.attr("__name__");
    m.attr("Hits") = types->hits;
    m.attr("Repeat") = types->repeat;

    // Without a py::init, Python code cannot construct a ScanResult. Read-only properties prevent
    // rebinding an attribute, not writing into the array it returns.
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
    // Returned as a pointer to const: the classes are filled in above and not replaced through it
    // afterwards.
    return types;
}

}  // namespace ts1py
