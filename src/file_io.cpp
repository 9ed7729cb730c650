#include "file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace ts1 {

void throw_file_error(const std::string& name, std::string_view what, int err) {
    std::string msg = name;
    msg += ": ";
    msg += what;
    msg += ": ";
    msg += std::strerror(err);
    throw file_error(msg, name, err);
}

input_file::input_file(const std::filesystem::path& path, std::string name) : name_(std::move(name)) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw_file_error(name_, "cannot open", errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        throw_file_error(name_, "cannot open", err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw_file_error(name_, "cannot open", EISDIR);
    }
}

input_file::input_file(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

input_file::~input_file() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t input_file::read(char* buf, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw_file_error(name_, "cannot read", errno);
    }
}

std::size_t memory_input::read(char* buf, std::size_t n) {
    n = std::min(n, bytes_.size());
    if (n > 0) std::memcpy(buf, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
}

chunk_reader::chunk_reader(byte_source& file, std::size_t size)
    : file_(file), buf_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}

bool chunk_reader::refill() {
    if (at_end_) return false;
    pos_ = 0;
    end_ = file_.read(buf_.get(), size_);
    at_end_ = end_ == 0;
    return !at_end_;
}

output_file::output_file(const std::filesystem::path& path, std::string name) : owned_(true), name_(std::move(name)) {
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
    if (text.empty()) return;
    if (cut_pending_) {
        if (::ftruncate(fd_, 0) != 0) throw_file_error(name_, "cannot write", errno);
        cut_pending_ = false;
    }
    while (!text.empty()) {
        const ssize_t put = ::write(fd_, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            throw_file_error(name_, "cannot write", errno);
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

void output_file::close() {
    if (!owned_ || fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_file_error(name_, "cannot write", errno);
}

}  // namespace ts1
