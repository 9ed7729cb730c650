#include "fasta.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <pybind11/stl/filesystem.h>

#include "errors.hpp"
#include "testingshift1/io/fasta_input.hpp"
#include "testingshift1/io/fasta_records.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/file_io.hpp"
#include "gil.hpp"
#include "testingshift1/io/input_stream.hpp"

namespace ts1py {

namespace {

// A header's text as a str; bytes that are not UTF-8 are kept as surrogate escapes.
py::str header_text(std::string_view text) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

// The records of a FASTA file, read on demand through ts1's input side:
// plain, gzip or bgzip, told by the first bytes.
class fasta_records {
public:
    // Reads the first bytes already, so that a file that cannot be read
    // (a folder) fails here, as one that cannot be opened does. Without the
    // GIL: a FIFO's opening waits for its writer, which may be a thread of
    // this process.
    explicit fasta_records(const std::filesystem::path& path) {
        const without_gil nogil;
        in_ = std::make_unique<ts1::io::input_stream>(
            std::make_unique<ts1::input_file>(path, path.string(), ts1::input_words::tools), progress_);
        in_->start();
        records_ = std::make_unique<ts1::io::fasta_input>(*in_);
    }

    // (identifier, description, sequence) of the next record.
    py::tuple next() {
        header_and_residues r;
        bool more = false;
        try {
            const without_gil nogil;
            more = read_next(r);
        } catch (const ts1::error& e) {
            // A failure of the file itself is raised as the OSError of its
            // error number (see bind_errors).
            if (e.error_number() != 0) throw;
            throw fasta_problem(message_text(e.what()));
        }
        if (!more) throw py::stop_iteration();
        return py::make_tuple(header_text(r.identifier), header_text(r.description), py::str(r.residues));
    }

private:
    struct header_and_residues {
        std::string identifier, description, residues;
    };

    // Reads the next record into r, one thread at a time: threads that
    // share the iterator each get whole records, every record once. Called
    // without the GIL, so that the lock is never waited for while holding it.
    bool read_next(header_and_residues& r) {
        const std::lock_guard lock(reading_);
        if (!records_->next(record_)) return false;
        r.identifier = record_.identifier();
        r.description = record_.description();
        r.residues.swap(record_.residues);
        return true;
    }

    ts1::io::input_progress progress_;  // counted by the input, read by no one here
    std::unique_ptr<ts1::io::input_stream> in_;
    std::unique_ptr<ts1::io::fasta_input> records_;
    std::mutex reading_;                 // held while records_ reads into record_
    ts1::io::fasta_record record_;
};

constexpr const char* read_fasta_doc = R"(Reads the records of a FASTA file, plain, gzip or bgzip, one at a time.

Yields (identifier, description, sequence) for each record: the header up to
its first blank or tab, the rest of the header after the blanks that follow,
and the residues. The rules are those of the program's FASTA tools: a
header starts with ">" in the first column; empty lines and lines of white
space may stand anywhere; in sequence lines every ASCII letter is a residue,
kept as it is, while "-", "*" and white space are dropped; a carriage return
before a line feed ends the line; a UTF-8 byte-order mark at the start is
skipped. Raises FileNotFoundError (or another OSError) for a file that
cannot be opened or read, and FastaError, a ValueError, naming the file and
line, for text before the first header, another character in a sequence
line, a record without residues or a file without any record.)";

}  // namespace

void bind_fasta(py::module_& m) {
    py::class_<fasta_records>(m, "FastaRecords", "The records of a FASTA file, an iterator made by read_fasta.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &fasta_records::next);
    m.def(
        "read_fasta", [](const std::filesystem::path& path) { return std::make_unique<fasta_records>(path); },
        read_fasta_doc, py::arg("path"));
}

}  // namespace ts1py
