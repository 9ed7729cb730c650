// The arguments of a scan taken from Python objects and checked: sequences,
// the entering encoder code, the number of threads.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace ts1py {

namespace py = pybind11;

// A sequence given to scan_many, with the identifier given beside it (None
// for a bare string).
struct sequence_item {
    std::string residues;
    py::object identifier;
};

// The name of obj's type, for messages.
std::string type_name(py::handle obj);

// The residues of sequence, a str of ASCII characters, at least one. Raises
// TypeError or ValueError naming it as `what`.
std::string sequence_text(py::handle sequence, const std::string& what);

// Item `number` (from 1) of scan_many's sequences: a str, or an
// (identifier, sequence) pair whose identifier is a str. Raises TypeError
// or ValueError naming the item.
sequence_item stream_item(py::handle item, long number);

// Refuses a str, bytes or bytearray given where an iterable of sequences is
// expected: iterated, it would be scanned as sequences of one character
// each. Raises TypeError naming the argument `what`.
void check_not_one_sequence(py::handle sequences, const std::string& what);

// The encoder code entering a scan: 0 for None, else an int 0..20 (0: no
// residue recognised yet). Raises ValueError.
int entering_code(py::handle code);

// Threads to run on: every CPU of the process's affinity for None, else an
// int of at least 1. Raises ValueError.
int thread_count(py::handle threads);

}  // namespace ts1py
