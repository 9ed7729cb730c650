// Files of the run: inputs read in large chunks, outputs written in large
// buffers. Every failure becomes an error whose message names the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <sys/types.h>

#include "testingshift1/error.hpp"
#include "testingshift1/params.hpp"

namespace ts1 {

// Where a file's bytes are kept: its device and inode. Names with the same
// identity are one file, whatever links lead to it.
struct file_id {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const file_id&, const file_id&) = default;
};

// The identity of the file at path, symbolic links followed. None when no
// file is there (also a dangling link), when it cannot be looked at (its
// opening then says why), and for a character device such as /dev/null or a
// terminal, whose reads do not give back what is written to it.
std::optional<file_id> stored_file_id(const std::filesystem::path& path);
// The same for an open descriptor.
std::optional<file_id> stored_file_id(int fd);

// The identity of an open descriptor, or of what `path` names after
// following links, character devices too; nothing when it cannot be found
// out (a missing file).
std::optional<file_id> id_of(int fd);
std::optional<file_id> id_of(const std::filesystem::path& path);

// Bytes read in order from a file, a pipe, a decompressor or memory, under
// a name that messages give.
class byte_source {
public:
    virtual ~byte_source() = default;
    // Reads up to into.size() bytes into `into` and returns how many; 0 only
    // at the end. Throws error naming the source.
    virtual std::size_t read(std::span<char> into) = 0;
    std::size_t read(char* buf, std::size_t n) { return read(std::span<char>(buf, n)); }
    virtual const std::string& name() const = 0;
    // The open descriptor the bytes come from, or -1 when there is none.
    virtual int descriptor() const { return -1; }
};

// Bytes held in memory (not copied: they must outlive the source).
class memory_input final : public byte_source {
public:
    memory_input(std::string_view bytes, std::string name) : bytes_(bytes), name_(std::move(name)) {}
    using byte_source::read;
    std::size_t read(std::span<char> into) override;
    const std::string& name() const override { return name_; }

private:
    std::string_view bytes_;  // the bytes not yet read
    std::string name_;
};

// The words of the messages of an input that cannot be opened or read.
// Each front end keeps those its users and their scripts know.
enum class input_words {
    // The program's: "NAME: cannot open: REASON", also for a folder, and
    // "NAME: cannot read: REASON".
    program,
    // Those of ts1, the companions and Python: "NAME: cannot open for
    // reading: REASON" and "NAME: read error: REASON"; a folder opens and
    // fails at its first read.
    tools,
};

// An existing file opened for reading.
class input_file final : public byte_source {
public:
    input_file(const std::filesystem::path& path, std::string name, input_words words = input_words::program);
    // Takes over a descriptor the process already holds for reading.
    input_file(int fd, std::string name, input_words words = input_words::program);
    // Standard input, named "standard input" in the tools' words; it is not closed.
    static input_file standard_input() { return input_file(0, "standard input", input_words::tools, false); }
    ~input_file() override;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    using byte_source::read;
    std::size_t read(std::span<char> into) override;
    const std::string& name() const override { return name_; }
    int descriptor() const override { return fd_; }

private:
    input_file(int fd, std::string name, input_words words, bool owned)
        : fd_(fd), name_(std::move(name)), words_(words), owned_(owned) {}

    int fd_ = -1;
    std::string name_;
    input_words words_;
    bool owned_ = true;
};

// Reads up to n bytes of the open regular file fd from offset `at` into buf
// on this thread, taking no memory. Returns how many were read: fewer than
// n only where the file ends. The file's offset is not moved. Throws
// error naming the file when a read fails.
std::size_t read_at(int fd, const std::string& name, off_t at, char* buf, std::size_t n);

// Reads up to n bytes of the open regular file fd from offset `at` into buf,
// in slices of at least `least_slice` bytes read side by side on up to
// `threads` threads (a slice whose thread cannot be started is read on this
// one). Returns how many bytes from `at` on were read: fewer than n only
// where the file ends, which for a file cut shorter while it is read is
// where its end was found first. The file's offset is not moved. Throws
// error naming the file when a read fails.
std::size_t read_range(int fd, const std::string& name, off_t at, char* buf, std::size_t n, int threads,
                       std::size_t least_slice);

// Reads a byte source through a large buffer.
class chunk_reader {
public:
    explicit chunk_reader(byte_source& file, std::size_t size = default_read_block);

    // Next byte, or -1 at the end of the file.
    int peek() {
        if (pos_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(buf_[pos_]);
    }
    // Bytes available from the current position without reading (may be 0).
    std::string_view available() const { return {buf_.get() + pos_, end_ - pos_}; }
    void skip(std::size_t n) { pos_ += n; }

private:
    bool refill();

    byte_source& file_;
    std::unique_ptr<char[]> buf_;  // not zero-filled: only bytes read are looked at
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
};

// An output file: created when missing, otherwise written from its beginning.
// A regular file keeps its old content until the first bytes are written to
// it, which cut the old content off; a device or pipe is simply written to.
class output_file {
public:
    output_file(const std::filesystem::path& path, std::string name);
    // Standard output or another descriptor the process already holds; never cut.
    output_file(int fd, std::string name);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Writes all of text, or throws.
    void write(std::string_view text);
    // Closes the file (not a borrowed descriptor), reporting a failed close.
    void close();
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    bool cut_pending_ = false;
    std::string name_;
};

}  // namespace ts1
