#include "fasta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <pybind11/stl/filesystem.h>

#if TS1_WITH_ZLIB
#include <zlib.h>
#endif

#include "common/line_reader.hpp"
#include "common/tool_error.hpp"
#include "errors.hpp"
#include "gil.hpp"
#include "fasta_records.hpp"
#include "file_io.hpp"

namespace ts1py {

namespace {

// The first bytes of a gzip member.
constexpr unsigned char gzip_magic[2] = {0x1f, 0x8b};

// A FASTA file opened for reading; a folder counts as one that cannot be
// opened. Failures are file_errors carrying the system's error number.
class open_file {
public:
    explicit open_file(const std::filesystem::path& path) : name_(path.string()) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) ts1::throw_file_error(name_, "cannot open", errno);
        struct stat st {};
        const int err = ::fstat(fd_, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        if (err != 0) {
            ::close(fd_);
            ts1::throw_file_error(name_, "cannot open", err);
        }
    }
    ~open_file() {
        if (fd_ >= 0) ::close(fd_);
    }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;

    // Whether the file starts as gzip data does; reads from the start again afterwards.
    bool gzipped() {
        unsigned char head[2] = {};
        std::size_t got = 0;
        while (got < sizeof head) {
            const ssize_t n = ::pread(fd_, head + got, sizeof head - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ts1::throw_file_error(name_, "cannot read", errno);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got == sizeof head && std::memcmp(head, gzip_magic, sizeof head) == 0;
    }
    // Hands the descriptor over (to the decompressor, which closes it).
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

// The bytes of a plain file.
class plain_bytes : public tools::byte_source {
public:
    explicit plain_bytes(std::unique_ptr<open_file> file) : file_(std::move(file)) {}
    std::size_t read(std::span<char> into) override {
        for (;;) {
            const ssize_t got = ::read(file_->fd(), into.data(), into.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) ts1::throw_file_error(file_->name(), "cannot read", errno);
        }
    }

private:
    std::unique_ptr<open_file> file_;
};

#if TS1_WITH_ZLIB
// The decompressed bytes of a gzip file, of all its members one after the other.
class gzip_bytes : public tools::byte_source {
public:
    explicit gzip_bytes(std::unique_ptr<open_file> file) : name_(file->name()) {
        gz_ = ::gzdopen(file->fd(), "rb");
        if (gz_ == nullptr) throw std::bad_alloc();
        file->release();
    }
    ~gzip_bytes() override { ::gzclose(gz_); }
    gzip_bytes(const gzip_bytes&) = delete;
    gzip_bytes& operator=(const gzip_bytes&) = delete;

    std::size_t read(std::span<char> into) override {
        const unsigned n = into.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(into.size());
        const int got = ::gzread(gz_, into.data(), n);
        if (got > 0) return static_cast<std::size_t>(got);
        // At the end, a stream cut short shows as an error of its own.
        int code = 0;
        const char* what = ::gzerror(gz_, &code);
        if (got == 0 && code == Z_OK) return 0;
        if (code == Z_ERRNO) ts1::throw_file_error(name_, "cannot read", errno);
        // zlib puts the descriptor's name ("<fd:3>: ") before its message.
        std::string_view problem = what;
        if (problem.starts_with("<fd:") && problem.find(": ") != std::string_view::npos) {
            problem.remove_prefix(problem.find(": ") + 2);
        }
        throw fasta_problem(name_ + ": not readable as gzip data: " + std::string(problem));
    }

private:
    std::string name_;
    gzFile gz_ = nullptr;
};
#endif

// The bytes of a FASTA file, decompressed when it is gzipped.
std::unique_ptr<tools::byte_source> fasta_bytes(const std::filesystem::path& path) {
    auto file = std::make_unique<open_file>(path);
    if (file->gzipped()) {
#if TS1_WITH_ZLIB
        return std::make_unique<gzip_bytes>(std::move(file));
#else
        throw fasta_problem(file->name() + ": the file is gzipped, and this build reads plain FASTA only");
#endif
    }
    return std::make_unique<plain_bytes>(std::move(file));
}

// A header's text as a str; bytes that are not UTF-8 are kept as surrogate escapes.
py::str header_text(std::string_view text) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

// The records of a FASTA file, read on demand.
class fasta_records {
public:
    explicit fasta_records(const std::filesystem::path& path)
        : bytes_(fasta_bytes(path)),
          lines_(*bytes_, path.string(), fasta_to_stdin::fasta_lines),
          reader_(lines_) {}

    // (identifier, description, sequence) of the next record.
    py::tuple next() {
        bool more = false;
        {
            const without_gil nogil;
            try {
                more = reader_.next(record_);
            } catch (const tools::tool_error& e) {
                throw fasta_problem(e.what());
            }
        }
        if (!more) throw py::stop_iteration();
        const std::string_view header = record_.header;
        const std::string_view identifier = record_.identifier();
        std::string_view description = header.substr(identifier.size());
        description.remove_prefix(std::min(description.size(), description.find_first_not_of(" \t")));
        return py::make_tuple(header_text(identifier), header_text(description), py::str(record_.residues));
    }

private:
    std::unique_ptr<tools::byte_source> bytes_;
    tools::line_reader lines_;
    fasta_to_stdin::fasta_reader reader_;
    fasta_to_stdin::fasta_record record_;
};

constexpr const char* read_fasta_doc = R"(Reads the records of a FASTA file, plain or gzipped, one at a time.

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
