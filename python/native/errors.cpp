#include "errors.hpp"

#include <cerrno>
#include <cstring>
#include <exception>

#include "testingshift1/file_io.hpp"

namespace ts1py {

namespace {

// Sets the OSError that the system's error number err gives for file.
void set_os_error(int err, const std::string& file) {
    py::object name = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(file.c_str()));
    if (!name) return;  // the decoding failure is the error set
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
}

// Sets shutil.SameFileError, the OSError Python raises for a copy of a file
// onto itself, with the program's message.
void set_same_file_error(const char* what) {
    const py::object type = py::module_::import("shutil").attr("SameFileError");
    PyErr_SetString(type.ptr(), message_text(what).c_str());
}

}  // namespace

std::string message_text(const char* what) {
    // Python's own message setting (PyErr_SetString) takes UTF-8 only: any
    // other byte would raise UnicodeDecodeError in place of the error.
    const py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)), "backslashreplace"));
    if (!text) throw py::error_already_set();
    return py::str(text).cast<std::string>();
}

void bind_errors(py::module_& m) {
    py::register_exception<weight_file_problem>(m, "WeightFileError", PyExc_ValueError).attr("__doc__") =
        "A weight file holds a value that is missing, empty or not a number; the message is the program's.";
    py::register_exception<fasta_problem>(m, "FastaError", PyExc_ValueError).attr("__doc__") =
        "A FASTA file breaks the format's rules, or its gzip data is damaged; the message names the file and line.";
    // Registered last, so tried first: a content error is thrown again as
    // weight_file_problem for the translator registered above.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ts1::same_file_error& e) {
            set_same_file_error(e.what());
        } catch (const ts1::error& e) {
            if (e.error_number() == 0) throw weight_file_problem(message_text(e.what()));
            set_os_error(e.error_number(), e.file());
        }
    });
}

}  // namespace ts1py
