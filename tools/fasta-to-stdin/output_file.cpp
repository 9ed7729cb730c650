#include "output_file.hpp"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "tool_error.hpp"

namespace fasta_to_stdin {

namespace {
constexpr std::size_t buffer_size = std::size_t{1} << 20;
constexpr int create_attempts = 64;
}  // namespace

OutputFile::OutputFile(const std::string& path) {
    buffer_.reserve(buffer_size);
    if (path == "-") {
        label_ = "standard output";
        file_ = stdout;
        return;
    }
    label_ = path;
    path_ = path;
    // A hidden name with a random part in the output's own folder, so that
    // the final rename stays within one file system and two runs side by
    // side do not meet.
    std::random_device seed;
    std::mt19937_64 rng(seed());
    int err = 0;
    for (int attempt = 0; attempt < create_attempts && file_ == nullptr; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(rng()));
        // Built by appending: GCC 12 warns falsely on "." + std::string.
        std::string name(1, '.');
        name.append(path_.filename().string()).append(".part-").append(tag);
        temp_ = path_.parent_path() / name;
        errno = 0;
        file_ = std::fopen(temp_.c_str(), "wbx");  // "x": never reuse an existing file
        err = errno;
    }
    if (file_ == nullptr) {
        temp_.clear();
        fail("cannot create a temporary file beside it", err);
    }
}

OutputFile::~OutputFile() {
    if (temp_.empty() || published_) return;
    if (file_ != nullptr) std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
}

void OutputFile::fail(const std::string& what, int err) const {
    throw ToolError(label_ + ": " + what + (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
}

void OutputFile::put(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write error", errno);
}

void OutputFile::flush_buffer() {
    put(std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
}

void OutputFile::finish() {
    flush_buffer();
    errno = 0;
    if (std::fflush(file_) != 0) fail("write error", errno);
    if (temp_.empty()) return;
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) fail("write error", errno);
}

void OutputFile::publish() {
    if (temp_.empty()) return;
    std::error_code ec;
    std::filesystem::rename(temp_, path_, ec);
    if (ec) fail("cannot replace it with the new file", ec.value());
    published_ = true;
}

}  // namespace fasta_to_stdin
