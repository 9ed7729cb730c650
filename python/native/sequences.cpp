/*
 * Turns the Python arguments of a scan into plain C++ values, or raises a TypeError or ValueError
 * whose message names the offending argument or item. Items of a stream pass through stream_item,
 * which hands the residues on to sequence_text, so bare strings and pairs obey the same rules. The
 * two integer arguments share int_argument for type and overflow, then apply their own ranges.
 * These functions work on Python objects, so they need the GIL.
 */
#include "sequences.hpp"

#include <limits>

#include "testingshift1/params.hpp"
#include "testingshift1/pipeline.hpp"

namespace ts1py {

std::string type_name(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

namespace {

// 1-based position of the first character outside ASCII of a str.
Py_ssize_t first_non_ascii(py::handle text) {
    // Reads code points, not UTF-8 bytes, so the position counts characters: for "ACé" the result
    // is 3.
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    const int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyUnicode_READ(kind, data, i) > 0x7F) return i + 1;
    }
    return 0;
}

// An int argument, or TypeError naming it.
long int_argument(py::handle value, const char* name) {
    // A Python bool is a subclass of int and would pass PyLong_Check, so True and False are
    // refused separately.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an int or None, not " + type_name(value));
    }
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    // A value beyond a long is clamped, not raised here, so entering_code's range check refuses it
    // and its message prints the caller's original number.
    if (overflow != 0) return overflow > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
    return v;
}

}  // namespace

std::string sequence_text(py::handle sequence, const std::string& what) {
    if (!PyUnicode_Check(sequence.ptr())) {
        throw py::type_error(what + " must be a str, not " + type_name(sequence));
    }
    // Once the text is known to be ASCII, its UTF-8 size equals its number of characters, which
    // the length checks below rely on.
    if (!PyUnicode_IS_ASCII(sequence.ptr())) {
        throw py::value_error(what + " holds a character outside ASCII at position " +
                              std::to_string(first_non_ascii(sequence)));
    }
    Py_ssize_t size = 0;
    const char* chars = PyUnicode_AsUTF8AndSize(sequence.ptr(), &size);
    if (chars == nullptr) throw py::error_already_set();
    if (size == 0) throw py::value_error(what + " is empty");
    // Positions and window numbers are ints.
    if (size > std::numeric_limits<int>::max()) {
        throw py::value_error(what + " has more than " + std::to_string(std::numeric_limits<int>::max()) +
                              " characters");
    }
    // The UTF-8 buffer belongs to the str object, so the copy lets the residues outlive it.
    return std::string(chars, static_cast<std::size_t>(size));
}

sequence_item stream_item(py::handle item, long number) {
    const std::string what = "sequence " + std::to_string(number);
    if (PyUnicode_Check(item.ptr())) return {sequence_text(item, what), py::none()};
    if ((PyTuple_Check(item.ptr()) || PyList_Check(item.ptr())) && py::len(item) == 2) {
        py::object identifier = item[py::int_(0)];
        if (!PyUnicode_Check(identifier.ptr())) {
            throw py::type_error("the identifier of " + what + " must be a str, not " + type_name(identifier));
        }
        return {sequence_text(item[py::int_(1)], what), std::move(identifier)};
    }
    throw py::type_error(what + " must be a str or an (identifier, sequence) pair, not " + type_name(item));
}

void check_not_one_sequence(py::handle sequences, const std::string& what) {
    const PyObject* p = sequences.ptr();
    if (PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p)) {
        throw py::type_error(what + " must be an iterable of sequences, not a " + type_name(sequences) +
                             " (to scan one sequence, call scan())");
    }
}

int entering_code(py::handle code) {
    if (code.is_none()) return 0;
    const long c = int_argument(code, "code");
    if (c < 0 || c > ts1::ncodes) {
        throw py::value_error("code must be 0 to " + std::to_string(ts1::ncodes) + ", not " +
                              std::string(py::str(code)));
    }
    return static_cast<int>(c);
}

int thread_count(py::handle threads) {
    if (threads.is_none()) return ts1::available_threads();
    const long t = int_argument(threads, "threads");
    if (t < 1) throw py::value_error("threads must be at least 1, not " + std::string(py::str(threads)));
    // Where long is wider than int, the cast below would otherwise wrap: 4294967297 would become 1
    // thread.
    if (t > std::numeric_limits<int>::max())
        throw py::value_error("threads must fit an int, not " + std::string(py::str(threads)));
    return static_cast<int>(t);
}

}  // namespace ts1py
