// Scratch folders and small file helpers shared by the tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace test_support {

// A fresh folder under the system's temporary folder, removed afterwards.
class scratch_dir {
public:
    scratch_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ts1-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes all of bytes to fd; false when a write fails.
inline bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// What fd holds from its position to its end (or to the first failed read).
inline std::string read_all(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) break;
        s.append(buf, static_cast<std::size_t>(got));
    }
    return s;
}

// Plain descriptor I/O: the fuzz builds would take stream iterators byte by
// byte through instrumented library code.
// The file holds exactly bytes afterwards; false when it could not be written.
inline bool write_file(const std::filesystem::path& p, std::string_view bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write_all(fd, bytes);
    return ::close(fd) == 0 && written;
}

// The file's bytes; empty when it cannot be opened or read.
inline std::string read_file(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string s = read_all(fd);
    ::close(fd);
    return s;
}

// A weight file of count values: the given leading values, then zeros.
inline std::string weight_text(const std::string& leading, long leading_count, long count) {
    std::string s = leading;
    for (long i = leading_count; i < count; ++i) s += (i % 16 == 15) ? "0\n" : "0 ";
    return s;
}

}  // namespace test_support
