#include "testingshift1/io/safe_output.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>

#include "testingshift1/error.hpp"

namespace ts1::io {

namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 20;
constexpr int create_attempts = 64;
constexpr int max_link_hops = 40;  // as the kernel allows when it resolves a path

// What `name` leads to after following every symbolic link on its last
// component: a link's relative target counts from the link's folder.
std::filesystem::path follow_links(const std::filesystem::path& name, const std::string& label) {
    std::filesystem::path path = name;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == max_link_hops) throw file_failure(label, "cannot follow the link", ELOOP);
        std::error_code ec;
        const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec) throw file_failure(label, "cannot follow the link", ec.value());
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
}

std::string random_tag() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(rng()));
    return tag;
}

}  // namespace

safe_output::safe_output(const std::string& name, std::span<const input_id> inputs)
    : label_(name == "-" ? std::string("standard output") : name) {
    buffer_.reserve(buffer_size);
    struct stat st {};
    if (name == "-") {
        target_ = "-";
        fd_ = STDOUT_FILENO;
        if (::fstat(fd_, &st) == 0) refuse_inputs(inputs, st);
        return;
    }
    target_ = follow_links(name, label_);
    if (::stat(target_.c_str(), &st) != 0) {
        open_temporary(nullptr);  // a new file, or an error that creating it reports
        return;
    }
    refuse_inputs(inputs, st);
    if (S_ISREG(st.st_mode)) {
        open_temporary(&st);
    } else {
        open_in_place();
    }
}

safe_output::safe_output(new_file, const std::filesystem::path& path, const std::string& label) : label_(label) {
    buffer_.reserve(buffer_size);
    target_ = path;
    // An interrupt removes a staging folder's files, then the folder: none
    // may be created while it does.
    const auto hold = hold_interrupts();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("cannot create it", errno);
    owns_fd_ = true;
}

safe_output::~safe_output() {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

void safe_output::refuse_inputs(std::span<const input_id> inputs, const struct stat& st) const {
    if (S_ISCHR(st.st_mode)) return;
    refuse_if_input(label_, file_id{st.st_dev, st.st_ino}, inputs);
}

void refuse_if_input(const std::string& label, const file_id& output, std::span<const input_id> inputs) {
    for (const input_id& in : inputs) {
        if (in.id == output)
            throw ts1::error(label + ": is the same file as the input " + in.label + "; choose another output");
    }
}

void safe_output::open_temporary(const struct stat* existing) {
    // A hidden name with a random part in the output's own folder, so that
    // the rename stays within one file system and two runs side by side do
    // not meet.
    int err = 0;
    const auto hold = hold_interrupts();  // the temporary made and registered in one step
    for (int attempt = 0; attempt < create_attempts && fd_ < 0; ++attempt) {
        // Built by appending: GCC 12 warns falsely on "." + std::string.
        std::string hidden(1, '.');
        hidden.append(target_.filename().string()).append(".part-").append(random_tag());
        temp_ = target_.parent_path() / hidden;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        err = errno;
    }
    if (fd_ < 0) {
        temp_.clear();
        fail("cannot create a temporary file beside it", err);
    }
    owns_fd_ = true;
    temp_leftover_ = leftover(temp_, leftover_kind::file);
    if (existing != nullptr && ::fchmod(fd_, existing->st_mode & 07777) != 0) {
        fail("cannot create a temporary file beside it", errno);
    }
}

void safe_output::open_in_place() {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open for writing", errno);
    owns_fd_ = true;
}

// With the error number, so that a front end can tell a file the system
// refused (Python's OSError) from bad content.
void safe_output::fail(const std::string& what, int err) const { throw file_failure(label_, what, err); }

void safe_output::put(std::string_view bytes) {
    checksum_.update(bytes);
    if (sha256_) sha256_->update(bytes);
    size_ += bytes.size();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write error", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void safe_output::flush_buffer() {
    put(std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
}

void safe_output::close() {
    if (closed_) return;
    flush_buffer();
    closed_ = true;
    checksum_text_ = checksum_.finish();
    if (sha256_) sha256_text_ = hex(sha256_->finish());
    if (owns_fd_) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("write error", errno);
    }
}

void safe_output::commit() {
    close();
    const auto hold = hold_interrupts();
    if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail("cannot replace it with the new file", errno);
    }
    committed_ = true;
    temp_leftover_.release();
}

}  // namespace ts1::io
