// An output file that never destroys what it does not own.
//
// - "-" is standard output.
// - A symbolic link is followed: the file it points to is written, and the
//   link stays a link (a dangling link gets its target created).
// - A regular file, or a name that does not exist yet, is written to a
//   hidden temporary file in the same folder (".NAME.part-" and 16
//   hexadecimal digits) that takes the name only in commit(); an existing
//   file's permission bits carry over. Until then the old file keeps its
//   content, and without commit() the temporary file is removed.
// - Anything else (a FIFO, a character device, ...) is opened and written in
//   place, never replaced.
// - An output that is the same file (device and inode) as one of the
//   tool's inputs is refused before anything is written. A character device
//   is exempt: a terminal or the null device read and written at once loses
//   nothing.
// - An interrupt (SIGINT, SIGTERM, SIGHUP) removes the temporary file.
// Every byte written is counted and checksummed on its way out (and, when
// asked for, hashed with SHA-256), for the manifests that record what a run
// wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "testingshift1/file_io.hpp"
#include "testingshift1/io/checksum.hpp"
#include "testingshift1/io/interrupts.hpp"
#include "testingshift1/io/sha256.hpp"

namespace ts1::io {

// An input of the tool, for the check against the outputs.
struct input_id {
    file_id id;
    std::string label;  // the input's name in messages
};

// Throws ts1::error "LABEL: is the same file as the input ..." when the
// output `output` is one of `inputs`.
void refuse_if_input(const std::string& label, const file_id& output, std::span<const input_id> inputs);

class safe_output {
public:
    // Opens the output `name` ("-": standard output) as described above.
    // Throws ts1::error when the output is one of `inputs`, when a link
    // cannot be followed, when the temporary file cannot be created or the
    // file cannot be opened.
    safe_output(const std::string& name, std::span<const input_id> inputs);
    // Creates the new file `path`, which must not exist yet, and writes it
    // in place (a file of a staging folder). Throws ts1::error naming
    // `label` when it cannot be created.
    struct new_file {};
    safe_output(new_file, const std::filesystem::path& path, const std::string& label);
    ~safe_output();  // without commit(): removes the temporary file
    safe_output(const safe_output&) = delete;
    safe_output& operator=(const safe_output&) = delete;

    void write(std::string_view bytes) {
        // A large piece goes out as it is, after what is buffered: copying it
        // into the buffer first would gain nothing.
        const bool large = bytes.size() >= buffer_.capacity() / 8;
        if (large || bytes.size() > buffer_.capacity() - buffer_.size()) flush_buffer();
        if (large) {
            put(bytes);
        } else {
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        }
    }
    void write(char c) {
        if (buffer_.size() == buffer_.capacity()) flush_buffer();
        buffer_.push_back(c);
    }

    // Writes out what is buffered and closes the file, which keeps its
    // temporary name; nothing may be written after it. Throws ts1::error
    // when a write or the close fails. A tool with several outputs closes
    // them all before it renames any, so that a failed write replaces none.
    void close();

    // Closes the file as close() does, unless already closed, and gives a
    // temporary file its final name. Throws ts1::error when a write, the
    // close or the rename fails.
    void commit();

    // The output's name in messages: the name given, or "standard output".
    const std::string& name() const { return label_; }
    // The file that is written, after following links ("-" for standard
    // output).
    const std::filesystem::path& target() const { return target_; }
    // The file the bytes go to until commit(): the temporary file, or the
    // target when it is written in place ("-" for standard output).
    const std::filesystem::path& written() const { return temp_.empty() ? target_ : temp_; }

    // Also hashes the bytes with SHA-256; called before the first write.
    void also_sha256() { sha256_.emplace(); }

    // The bytes written so far, and after close() their checksum and, when
    // asked for, their SHA-256 (else empty).
    std::uint64_t size() const { return size_; }
    const std::string& checksum_text() const { return checksum_text_; }
    const std::string& sha256_text() const { return sha256_text_; }

private:
    void refuse_inputs(std::span<const input_id> inputs, const struct stat& st) const;
    void open_temporary(const struct stat* existing);
    void open_in_place();
    void flush_buffer();
    void put(std::string_view bytes);
    [[noreturn]] void fail(const std::string& what, int err) const;

    std::string label_;
    std::filesystem::path target_;
    std::filesystem::path temp_;  // empty unless written through a temporary file
    int fd_ = -1;
    bool owns_fd_ = false;
    bool closed_ = false;
    bool committed_ = false;
    std::vector<char> buffer_;
    leftover temp_leftover_;  // the temporary file, for an interrupt
    checksum checksum_;
    std::optional<sha256> sha256_;
    std::string checksum_text_, sha256_text_;
    std::uint64_t size_ = 0;
};

}  // namespace ts1::io
