// testingshift1._native: the library's network, scan and run for Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <memory>
#include <string>

#include "errors.hpp"
#include "gil.hpp"
#include "network_handle.hpp"
#include "fasta.hpp"
#include "results.hpp"
#include "testingshift1/run.hpp"
#include "scan_stream.hpp"
#include "sequences.hpp"
#include "train.hpp"
#include "testingshift1/testingshift1.hpp"
#include "whole_scan.hpp"

namespace ts1py {

namespace {

// Converts the Python argument first, then loads and builds the network with the GIL released.
// Nothing between the release and the return may touch a Python object. An exception passing out
// destroys nogil, which takes the GIL back before pybind11 turns the exception into a Python one.
network network_from_dir(const std::filesystem::path& dir, py::handle threads) {
    const int t = thread_count(threads);
    const without_gil nogil;
    try {
        return network::of(ts1::load_weights(dir, t));
    } catch (const ts1::error& e) {
        // Error number 0 marks wrong content, which bind_errors raises as WeightFileError from the
        // message alone, so the error passes unchanged. Other numbers become an OSError whose
        // filename is e.file(), hence the new error below with the folder joined on and the same
        // message and number.
        if (e.error_number() == 0) throw;
        // The message names the file within the folder; Python's OSError gives its path.
        throw ts1::error(e.what(), (dir / e.file()).string(), e.error_number());
    }
}

// Unlike network_from_dir, this needs no rewriting of errors: each file carries its full path as
// its name, so messages and an OSError's filename already show it.
network network_from_files(const std::filesystem::path& weights1, const std::filesystem::path& weights2,
                           py::handle threads) {
    const int t = thread_count(threads);
    const without_gil nogil;
    // Both files are set up before read_weights takes any value, so a weights2 that cannot be
    // opened is reported ahead of a bad value in weights1.
    ts1::input_file w1(weights1, weights1.string()), w2(weights2, weights2.string());
    return network::of(ts1::read_weights(w1, w2, t));
}

// Called with the GIL held, since the sequence and code are still Python objects here. The text is
// held in a local std::string that lives until scan_whole returns.
py::object scan(const network& net, py::handle sequence, py::handle code,
                const std::shared_ptr<const result_types>& types) {
    const std::string seq = sequence_text(sequence, "sequence");
    return scan_whole(seq, *net.nw, entering_code(code), types);
}

// The descriptor the scan table goes to: the process's standard output for
// None (sys.stdout flushed first, so that what Python printed comes before),
// an int descriptor, or an object with fileno() (flushed first).
int scan_table_fd(py::handle out) {
    // None means descriptor 1 itself, whatever sys.stdout currently is. If Python code has
    // replaced sys.stdout, the replacement is flushed but the table still goes to descriptor 1.
    if (out.is_none()) {
        py::module_::import("sys").attr("stdout").attr("flush")();
        return 1;
    }
    // Tested before fileno(), which an int does not have.
    if (PyLong_Check(out.ptr())) return out.cast<int>();
    // flush is optional, so an object with only fileno() will do. Where it exists it must run
    // first: text still buffered in the object would otherwise land after the table.
    if (py::hasattr(out, "flush")) out.attr("flush")();
    return out.attr("fileno")().cast<int>();
}

// Fills the whole configuration while the GIL is held, because thread_count and scan_table_fd both
// work on Python objects and the latter may run Python code through flush() and fileno().
void run_folder(const std::filesystem::path& folder, py::handle threads, py::handle out) {
    ts1::run_config config;
    config.dir = folder;
    config.threads = thread_count(threads);
    config.stdout_fd = scan_table_fd(out);
    // Starts only after the last use of threads and out. Moving it up would call into Python
    // without the GIL.
    const without_gil nogil;
    ts1::run(config);
}

// The docstrings are raw literals, so quotes and line breaks stand as they are. A closing
// parenthesis directly followed by a double quote would end the text early.
constexpr const char* module_doc = R"(Scans protein sequences with the window network of testingShift1.

Network.from_dir(path) loads the network of "Weights1" and "Weights2";
net.scan(sequence) scores one sequence and net.scan_many(sequences) a stream
of them on threads, as a run would; read_fasta(path) reads FASTA files, plain
or gzipped; run(folder) runs the program in a folder.)";

constexpr const char* from_dir_doc = R"(Loads the network of the files "Weights1" and "Weights2" in the folder path.

The files are read as the program reads them, on `threads` threads (default:
every CPU). Raises FileNotFoundError (or another OSError) for a file that
cannot be opened or read, and WeightFileError, a ValueError carrying the
program's message, for a value that is missing, empty or not a number.)";

constexpr const char* from_files_doc = R"(Loads the network of the weight files weights1 and weights2.

As from_dir, with messages naming the files by the paths given.)";

constexpr const char* scan_doc = R"(Scores every window of one sequence and finds its hits and repeat.

sequence is a str of ASCII letters (any ASCII character is accepted; those
that are not one of the 20 residue letters, in either case, carry the last
recognised residue on, as in a run). code is the encoder code entering the
scan: None or 0 at the start of a run, else the code of the previous
sequence's result, so that chained scans equal a run. Returns a ScanResult.
Raises TypeError for a sequence that is not a str and ValueError for an
empty one or one with characters outside ASCII. The GIL is released while
scoring; a long sequence is scored in pieces, so Ctrl-C (KeyboardInterrupt)
ends its scan at once.)";

constexpr const char* scan_many_doc = R"(Scores a stream of sequences as a run does, on threads.

sequences is any iterable of str, or of (identifier, sequence) pairs; each
result carries its identifier. A str or bytes in its place is refused with
TypeError (for one sequence, call scan()). The encoder code is carried from
each sequence to the next, starting from code (None: 0), so the results
equal chained scan() calls and the program's run of the same records. threads
scoring threads (default: every CPU) work while the GIL is released.
Returns a ScanStream, an iterator of ScanResult in input order. A bad item
or an exception of the iterable is raised after the results of the items
before it.)";

constexpr const char* run_doc = R"(Runs the program in folder: reads "Weights1", "Weights2" and "STDIN" there
and writes the scan table, "Tempor.dat", "TestingResult.dat" and "STDOUT".

The scan table goes to the process's standard output, or to stdout (a file
descriptor or an object with fileno()). threads: scoring threads (default:
every CPU). Raises an OSError for a file that cannot be opened, read or
written (filename as the program names it, within the folder),
shutil.SameFileError (an OSError) with the program's message when an output
is the same file as an input, and WeightFileError for a bad weight file. The
GIL is released while running.)";

}  // namespace

}  // namespace ts1py

// Runs when Python imports the module. The name _native must match the extension's file name, or
// the import finds no entry point. Errors and result types are bound first, then the functions and
// classes that use them.
PYBIND11_MODULE(_native, m) {
    using namespace ts1py;
    m.doc() = module_doc;
    m.attr("__version__") = TS1_VERSION;
    // These attributes are copies made at import: assigning to them from Python does not alter the
    // constants the library scans with.
    m.attr("WINDOW") = ts1::nwin;
    m.attr("THRESHOLD") = static_cast<double>(ts1::thresh);

    bind_errors(m);
    // Has to come before the Network methods, whose lambdas each capture a copy of this pointer.
    // The copies keep the Hits and Repeat classes alive after this function returns.
    const std::shared_ptr<const result_types> types = bind_results(m);
    bind_scan_stream(m);
    bind_fasta(m);

    // No constructor is defined here, so objects come from the static from_dir and from_files. The
    // class is held in a variable because bind_train takes it further down.
    py::class_<network> network_class(m, "Network", "The window network of a pair of weight files.");
    network_class
        .def_static("from_dir", &network_from_dir, from_dir_doc, py::arg("path"), py::arg("threads") = py::none())
        .def_static("from_files", &network_from_files, from_files_doc, py::arg("weights1"), py::arg("weights2"),
                    py::arg("threads") = py::none())
        .def(
            "scan",
            [types](const network& net, py::handle sequence, py::handle code) {
                return scan(net, sequence, code, types);
            },
            scan_doc, py::arg("sequence"), py::arg("code") = py::none())
        .def(
            "scan_many",
            [types](const network& net, py::iterable sequences, py::handle threads, py::handle code) {
                // A str is itself iterable, so py::iterable lets it through: "ACD" would be scored
                // as the three sequences "A", "C" and "D" without this check.
                check_not_one_sequence(sequences, "sequences");
                // The thread count and the code are converted before the stream is constructed, so
                // an exception from either conversion comes from the scan_many call itself and not
                // from a later step of the iteration.
                return std::make_unique<scan_stream>(net.nw, sequences, thread_count(threads), entering_code(code),
                                                     types);
            },
            scan_many_doc, py::arg("sequences"), py::arg("threads") = py::none(), py::arg("code") = py::none());
    bind_train(m, network_class);

    // The Python keyword is stdout, while the C++ parameter is out. Its default None selects
    // descriptor 1 in scan_table_fd.
    m.def("run", &run_folder, run_doc, py::arg("folder"), py::arg("threads") = py::none(),
          py::arg("stdout") = py::none());
}
