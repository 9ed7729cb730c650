// An output that appears under its name only when it is complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fasta_to_stdin {

class OutputFile {
public:
    // Opens the output `path`, or the process's standard output for "-".
    // A file is written to a fresh temporary file in the same folder and
    // takes its name only in publish(). Throws ToolError when the
    // temporary file cannot be created.
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary file unless published

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes) {
        if (bytes.size() > buffer_.capacity() - buffer_.size()) flush_buffer();
        if (bytes.size() >= buffer_.capacity()) {
            put(bytes);
        } else {
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        }
    }
    void write(char c) {
        if (buffer_.size() == buffer_.capacity()) flush_buffer();
        buffer_.push_back(c);
    }

    // Writes out what is buffered and closes the file (flushes standard
    // output). Throws ToolError when a write, the flush or the close fails.
    void finish();

    // Gives the finished temporary file its name, replacing any file of
    // that name. Throws ToolError when the rename fails.
    void publish();

    // Name of the output in messages.
    const std::string& label() const { return label_; }

private:
    void flush_buffer();
    void put(std::string_view bytes);
    [[noreturn]] void fail(const std::string& what, int err) const;

    std::string label_;
    std::filesystem::path path_;
    std::filesystem::path temp_;  // empty for standard output
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    bool published_ = false;
};

}  // namespace fasta_to_stdin
