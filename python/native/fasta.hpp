// read_fasta: FASTA records, plain or gzipped, for Python.
#pragma once

#include <pybind11/pybind11.h>

namespace ts1py {

namespace py = pybind11;

// Defines read_fasta and its iterator FastaRecords in m.
void bind_fasta(py::module_& m);

}  // namespace ts1py
