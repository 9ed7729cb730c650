// Helpers shared by the fuzz targets: failing checks, reading bytes off the
// fuzz input, descriptors that hand a byte string to input_file either
// whole or in chunks of chosen sizes, files in memory for readers that
// take a path, and a scratch folder per process.
#pragma once

#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace fuzz {

namespace fs = std::filesystem;

// Large buffers are allocated and freed on every run: keep glibc from
// handing them back to the system each time (the sanitizers' allocator
// ignores this).
inline const bool quick_large_allocations = [] {
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

// Reports a broken expectation and aborts, which libFuzzer records as a
// crash with its input and the corpus replay reports as a failed test.
[[noreturn]] inline void fail(const char* file, int line, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, what, detail.c_str());
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                        \
    do {                                                                \
        if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond, (detail)); \
    } while (0)

// The bytes as a C string literal, for failure messages.
inline std::string quoted(std::string_view bytes, std::size_t limit = 200) {
    std::string s = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    if (bytes.size() > limit) s += "...";
    return s + "\"";
}

// Takes bytes off the front of the fuzz input; missing bytes read as 0.
class input_bytes {
public:
    input_bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    std::uint8_t byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{byte()} << (8 * i);
        return v;
    }
    std::uint64_t u64() { return u32() | (std::uint64_t{u32()} << 32); }
    // Everything not yet taken.
    std::string_view rest() const { return {reinterpret_cast<const char*>(p_), n_}; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// A descriptor for reading that holds exactly `bytes`, positioned at the start.
inline int memory_file(std::string_view bytes) {
    const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) fail(__FILE__, __LINE__, "memfd_create", std::to_string(errno));
    if (!test_support::write_all(fd, bytes)) fail(__FILE__, __LINE__, "write to memfd", std::to_string(errno));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// One scratch folder per process, removed at exit; in memory when the
// system offers a memory file system (inputs are many). A process that
// crashed or was killed leaves its folder behind: it is named by the
// process, and the next one removes the folders of processes that are gone.
class scratch {
public:
    scratch() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        remove_leftovers(base);
        std::string tmpl = (base / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    static constexpr std::string_view prefix = "ts1-fuzz-";

    static void remove_leftovers(const fs::path& base) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(base, ec)) {
            const std::string name = e.path().filename().string();
            if (!name.starts_with(prefix)) continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
        }
    }

    fs::path path_;
};

inline const fs::path& scratch_dir() {
    static const scratch dir;
    return dir.path();
}

// A file in memory holding `bytes`, and a path that opens it, for readers
// that take a file name.
class memory_path {
public:
    explicit memory_path(std::string_view bytes) : fd_(memory_file(bytes)) {}
    ~memory_path() { ::close(fd_); }
    memory_path(const memory_path&) = delete;
    memory_path& operator=(const memory_path&) = delete;
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// Hands bytes to a reader in chunks: every read() of the descriptor returns
// exactly one chunk (a sequenced-packet socket keeps message boundaries),
// so a reader sees its data cut where the fuzz input says. The chunk sizes
// come from `seed`; none is empty, since an empty read means the end.
class chunked_source {
public:
    // later_chunk: the size of the chunks after the first 16. A read shorter
    // than a chunk would drop the chunk's rest (one read takes one packet),
    // so it must be no longer than the reader's smallest read.
    chunked_source(std::string_view bytes, std::uint8_t seed, std::size_t later_chunk = 65536) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
            fail(__FILE__, __LINE__, "socketpair", std::to_string(errno));
        }
        read_fd_ = sv[0];
        const int write_fd = sv[1];
        // Sizes 1..max_chunk, varied from chunk to chunk; after 16 chunks the
        // rest comes in chunks of later_chunk bytes, which keeps a run quick.
        const std::size_t max_chunk = 1 + (seed & 0x1F) * (seed & 0x20 ? 9 : 1);
        std::uint32_t state = seed * 2654435761u + 1;
        std::size_t at = 0;
        while (at < bytes.size()) {
            state = state * 1103515245u + 12345u;
            const std::size_t size = chunks_.size() < 16 ? 1 + (state >> 16) % max_chunk : later_chunk;
            const std::size_t n = std::min(size, bytes.size() - at);
            chunks_.emplace_back(bytes.substr(at, n));
            at += n;
        }
        // Chunks that fit the socket's buffer are sent at once; a thread sends
        // the rest while the reader reads, and stops when the reader has
        // closed its end.
        std::size_t sent = 0;
        while (sent < chunks_.size() &&
               ::send(write_fd, chunks_[sent].data(), chunks_[sent].size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
            ++sent;
        }
        if (sent == chunks_.size()) {
            ::close(write_fd);
            return;
        }
        writer_ = std::thread([this, write_fd, sent] {
            for (std::size_t i = sent; i < chunks_.size(); ++i) {
                if (::send(write_fd, chunks_[i].data(), chunks_[i].size(), MSG_NOSIGNAL) < 0) {
                    FUZZ_CHECK(errno == EPIPE || errno == ECONNRESET, "send: " + std::to_string(errno));
                    break;
                }
            }
            ::close(write_fd);
        });
    }
    ~chunked_source() {
        if (read_fd_ >= 0) ::close(read_fd_);
        if (writer_.joinable()) writer_.join();
    }
    chunked_source(const chunked_source&) = delete;
    chunked_source& operator=(const chunked_source&) = delete;

    // The reading end; the caller takes it over and closes it.
    int release() {
        const int fd = read_fd_;
        read_fd_ = -1;
        return fd;
    }

private:
    std::vector<std::string> chunks_;
    int read_fd_ = -1;
    std::thread writer_;
};

// A record of the sequence file as the file's rules give it, worked out
// from the whole byte string at once (the reader streams it).
struct expected_record {
    std::string name;  // columns 1-6, blank-filled
    int in2 = 0;       // column of the first '>' in the name, or 0
    std::string seq;   // from column in2 + 7 up to the first blank, within column 5000
};

inline std::vector<expected_record> expected_records(std::string_view data) {
    std::vector<expected_record> out;
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t lf = data.find('\n', start);
        std::string_view line = data.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        // Only a carriage return standing directly before a line feed is part of the line end.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = lf == std::string_view::npos ? data.size() : lf + 1;

        std::string columns(line.substr(0, 5000));
        columns.resize(5000, ' ');
        expected_record r;
        r.name = columns.substr(0, 6);
        const std::size_t gt = r.name.find('>');
        r.in2 = gt == std::string::npos ? 0 : static_cast<int>(gt) + 1;
        const std::string area = columns.substr(static_cast<std::size_t>(r.in2) + 6);
        r.seq = area.substr(0, area.find(' '));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace fuzz
