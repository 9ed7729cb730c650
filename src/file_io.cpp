/*
 * Wraps POSIX descriptors for reading and writing files and turns failed opens, reads and writes
 * into thrown errors that carry the caller's name for the file and the errno. Sequential reads
 * return what one system call delivers, and chunk_reader builds refills of a fixed buffer on top
 * of them. read_at and read_range go by explicit offset instead, so they leave the descriptor's
 * position alone and can run on several threads. The id lookups differ in that they report failure
 * as an empty optional.
 */
#include "testingshift1/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "parallel_for.hpp"

namespace ts1 {

namespace {

[[noreturn]] void throw_file_error(const std::string& name, std::string_view what, int err) {
    throw file_failure(name, what, err);
}

}  // namespace

namespace {

// Device and inode together name a file, whichever path or link led to it. A character device,
// such as a terminal or /dev/null, gets no id because it stores no bytes.
std::optional<file_id> stored_id_of(const struct stat& st) {
    if (S_ISCHR(st.st_mode)) return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

}  // namespace

// An empty result means either a failed stat or a character device; the caller cannot tell which.
// stat follows symbolic links, so a link and its target give the same id.
std::optional<file_id> stored_file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stored_id_of(st);
}

std::optional<file_id> stored_file_id(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return stored_id_of(st);
}

// Unlike stored_file_id, this gives character devices an id too, so empty means only that fstat
// failed.
std::optional<file_id> id_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

std::optional<file_id> id_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

namespace {

const char* open_words(input_words words) {
    return words == input_words::program ? "cannot open" : "cannot open for reading";
}
const char* read_words(input_words words) { return words == input_words::program ? "cannot read" : "read error"; }

}  // namespace

// Opening a directory read-only succeeds on POSIX systems, and only the read fails. With the
// program wording a directory is therefore refused here, as a failure to open.
input_file::input_file(const std::filesystem::path& path, std::string name, input_words words)
    : name_(std::move(name)), words_(words) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw_file_error(name_, open_words(words_), errno);
    if (words_ != input_words::program) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Saved first because close may overwrite errno. The close is done by hand since a
        // destructor does not run for a constructor that throws.
        const int err = errno;
        ::close(fd_);
        throw_file_error(name_, open_words(words_), err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        // No call has failed here, so the error number is supplied directly.
        throw_file_error(name_, open_words(words_), EISDIR);
    }
}

input_file::input_file(int fd, std::string name, input_words words) : fd_(fd), name_(std::move(name)), words_(words) {}

input_file::~input_file() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

// May return fewer bytes than asked for; 0 means the end of the input, or an empty span. A read
// interrupted by a signal is tried again.
std::size_t input_file::read(std::span<char> into) {
    for (;;) {
        const ssize_t got = ::read(fd_, into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw_file_error(name_, read_words(words_), errno);
    }
}

// The view shrinks from the front with each call: with 5 bytes left and room for 3, calls return
// 3, then 2, then 0.
std::size_t memory_input::read(std::span<char> into) {
    const std::size_t n = std::min(into.size(), bytes_.size());
    if (n > 0) std::memcpy(into.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
}

namespace {

// What reading one slice of a range came to.
struct slice_read {
    std::size_t got = 0;
    int err = 0;  // errno of a failed read, else 0
};

// Reads the n bytes at `at` into buf, until they are all read or the file
// ends.
slice_read read_slice(int fd, off_t at, char* buf, std::size_t n) {
    slice_read r;
    while (r.got < n) {
        // pread takes its own offset, so threads sharing the descriptor do not disturb each other.
        // A short read moves on by what arrived and asks for the rest.
        const ssize_t got = ::pread(fd, buf + r.got, n - r.got, at + static_cast<off_t>(r.got));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            r.err = errno;
            break;
        }
        r.got += static_cast<std::size_t>(got);
    }
    return r;
}

}  // namespace

// A count below n means the file ended there; a failed read throws instead.
std::size_t read_at(int fd, const std::string& name, off_t at, char* buf, std::size_t n) {
    const slice_read r = read_slice(fd, at, buf, n);
    if (r.err != 0) throw_file_error(name, "cannot read", r.err);
    return r.got;
}

std::size_t read_range(int fd, const std::string& name, off_t at, char* buf, std::size_t n, int threads,
                       std::size_t least_slice) {
    const std::size_t slices = pieces_for(n, least_slice, threads);
    // Neighbouring slices share a boundary, so there is no gap or overlap whatever the rounding: n
    // = 10 in 3 slices starts at 0, 3 and 6 and ends at 10.
    const auto start = [n, slices](std::size_t i) { return n * i / slices; };
    std::vector<slice_read> reads(slices);
    parallel_for(slices, threads, [&](std::size_t i) {
        // Each call writes only its own element and its own part of buf, so no lock is needed.
        // Errors are stored and thrown after the loop, in file order.
        reads[i] = read_slice(fd, at + static_cast<off_t>(start(i)), buf + start(i), start(i + 1) - start(i));
    });
    // The bytes count up to the first slice that came short: the file ended
    // there, and what later slices found is not part of it.
    std::size_t total = 0;
    for (std::size_t i = 0; i < slices; ++i) {
        if (reads[i].err != 0) throw_file_error(name, "cannot read", reads[i].err);
        total += reads[i].got;
        if (reads[i].got < start(i + 1) - start(i)) break;
    }
    return total;
}

// The buffer starts uninitialised, so only bytes below end_ may be used after a refill. A size of
// 0 would make the first refill look like the end of the input.
chunk_reader::chunk_reader(byte_source& file, std::size_t size)
    : file_(file), buf_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}

// Overwrites the buffer, so unread bytes must be used up first. Once the end is seen the source is
// not read again, which matters for a terminal that could deliver more after an end-of-file.
bool chunk_reader::refill() {
    if (at_end_) return false;
    pos_ = 0;
    end_ = file_.read(buf_.get(), size_);
    at_end_ = end_ == 0;
    return !at_end_;
}

output_file::output_file(const std::filesystem::path& path, std::string name) : owned_(true), name_(std::move(name)) {
    // There is no O_TRUNC: an existing file keeps its contents until write has something to put
    // there.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw_file_error(name_, "cannot open", errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw_file_error(name_, "cannot open", err);
    }
    // An empty file has nothing to cut (and a cut makes some file systems
    // flush the file when it is closed).
    cut_pending_ = S_ISREG(st.st_mode) && st.st_size > 0;
}

output_file::output_file(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

output_file::~output_file() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

void output_file::write(std::string_view text) {
    // Returning before the cut means that empty text alone leaves an existing file's contents in
    // place.
    if (text.empty()) return;
    if (cut_pending_) {
        if (::ftruncate(fd_, 0) != 0) throw_file_error(name_, "cannot write", errno);
        cut_pending_ = false;
    }
    while (!text.empty()) {
        // write may take only part of the text, so the loop goes on with the remainder.
        const ssize_t put = ::write(fd_, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            throw_file_error(name_, "cannot write", errno);
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Reports a failed close, which the destructor would ignore; some file systems report write errors
// only at this point.
void output_file::close() {
    if (!owned_ || fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the call so that the destructor does not close the same number again, even
    // when this throws.
    fd_ = -1;
    if (::close(fd) != 0) throw_file_error(name_, "cannot write", errno);
}

}  // namespace ts1
