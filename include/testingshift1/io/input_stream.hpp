// The inputs of a scan: files or standard input, plain or gzip-compressed
// (told apart by their first bytes, not by their names), read as one
// stream of text each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "testingshift1/file_io.hpp"
#include "testingshift1/io/safe_output.hpp"

namespace ts1::io {

class gzip_reader;

// Bytes taken from the input files so far (compressed bytes for gzip), for
// the progress line. Written by the threads that read, read by the one
// that reports.
struct input_progress {
    std::atomic<std::uint64_t> raw_bytes{0};
};

// An input file as it lies on disk, opened for reading.
class raw_input {
public:
    // Opens `name`, "-" for standard input. Throws ts1::error "NAME:
    // cannot open for reading: REASON".
    raw_input(const std::string& name, input_progress& progress);
    // Reads `file`, already open.
    raw_input(std::unique_ptr<ts1::input_file> file, input_progress& progress);

    // Up to into.size() bytes; 0 at the end. Throws ts1::error on a read error.
    std::size_t read(std::span<char> into);
    // Whether bytes (or the end) can be read within `milliseconds`; a file
    // always can, a pipe or terminal perhaps not yet.
    bool readable_within(int milliseconds) const;

    const std::string& name() const { return file_->name(); }
    std::optional<ts1::file_id> id() const { return ts1::id_of(file_->descriptor()); }
    // The file's size, or 0 when it is not a regular file.
    std::uint64_t size() const { return size_; }

private:
    std::unique_ptr<ts1::input_file> file_;
    input_progress& progress_;
    std::uint64_t size_ = 0;
};

// One input as text: decompressed when its first bytes are gzip's magic
// number, passed through otherwise.
class input_stream final : public ts1::byte_source {
public:
    // Opens the input; nothing is read before start(). Throws as raw_input does.
    input_stream(const std::string& name, input_progress& progress);
    input_stream(std::unique_ptr<ts1::input_file> file, input_progress& progress);
    ~input_stream() override;
    input_stream(const input_stream&) = delete;
    input_stream& operator=(const input_stream&) = delete;

    // Reads the first bytes and, for gzip, starts decompressing on a thread
    // of its own; nothing when already started. Throws ts1::error when
    // the file cannot be read.
    void start();
    // The first bytes of the text, without taking them: at least its first
    // two lines when they fit in head_limit bytes (fewer only at the end of
    // the text). Needs start().
    std::string_view head();
    // The text, from its first byte. Throws ts1::error for a read error and
    // for damaged gzip data.
    using byte_source::read;
    std::size_t read(std::span<char> into) override;
    // On the way to an error found in the text read so far: for compressed
    // input, throws the error of damaged data that made that text, if any
    // (see gzip_reader::check_read; from a pipe, only an error found
    // already); returns otherwise. The text cannot be read on after it.
    void check_read();
    // Stops the decompression and closes nothing else: the file stays open
    // for the identity checks of the outputs.
    void stop();

    const std::string& name() const override { return raw_.name(); }
    const raw_input& raw() const { return raw_; }
    bool compressed() const { return compressed_; }
    // For compressed input, the compressed bytes behind the text read so far
    // (see gzip_reader::compressed_position); 0 for plain input.
    std::uint64_t compressed_position() const;

    static constexpr std::size_t head_limit = std::size_t{64} << 10;

private:
    std::size_t read_text(std::span<char> into);  // past the head

    raw_input raw_;
    bool started_ = false;
    bool compressed_ = false;
    std::unique_ptr<gzip_reader> text_;  // the decompressor, or null for plain input
    std::string head_;                   // text read ahead, handed out first
    std::size_t head_pos_ = 0;
    bool head_read_ = false;
};

// An input's text from a byte offset of it on, as a shard of a plan reads
// it: a plain file is read from there, gzip data is decompressed from its
// start and the text before the offset dropped (gzip streams cannot be
// entered in the middle). A text shorter than the offset reads as empty.
class text_from_offset final : public ts1::byte_source {
public:
    // Opens `path`, plain or `compressed` as a plan saw it. Throws ts1::error
    // naming it when it cannot be opened, read or moved to the offset.
    text_from_offset(const std::string& path, bool compressed, std::uint64_t offset);
    ~text_from_offset() override;

    using byte_source::read;
    std::size_t read(std::span<char> into) override;
    const std::string& name() const override { return name_; }

private:
    std::string name_;
    input_progress taken_;  // counted by the input, read by no one here
    std::unique_ptr<ts1::input_file> file_;
    std::unique_ptr<input_stream> text_;
};

}  // namespace ts1::io
