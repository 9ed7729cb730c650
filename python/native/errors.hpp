// Failures of the library and of the module as Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>

namespace ts1py {

namespace py = pybind11;

// A weight file that holds something other than the values it must: raised
// in Python as WeightFileError, a ValueError, with the program's message.
class weight_file_problem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A FASTA file that breaks the format's rules: raised as FastaError, a
// ValueError, with the reader's message.
class fasta_problem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A message of the library as Python text: bytes that are not UTF-8 (a
// path's, mostly) stand as \\xNN, as Python's "backslashreplace" writes
// them. Needs the GIL.
std::string message_text(const char* what);

// Defines WeightFileError and FastaError in m and has every ts1::error
// raised in Python: a file the system refused as the OSError of its error
// number (FileNotFoundError, IsADirectoryError, ...) with the file as its
// filename, an output that is one of the run's inputs as
// shutil.SameFileError (an OSError) with the program's message, a file
// whose content is wrong as WeightFileError.
void bind_errors(py::module_& m);

}  // namespace ts1py
