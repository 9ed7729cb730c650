// Gzip data decompressed on a thread of its own, so that inflating overlaps
// the work of whoever reads the text. One member or several in a row (as
// bgzip writes them, or files joined with cat) are one stream of text.
//
// The end is checked as closely as the format allows: data of bgzip's block
// layout (members that carry its "BC" extra field) must end with its empty
// end-of-file block, which a file cut at a block boundary lacks; zero bytes
// after the last member (padding of a tape or a block device) are ignored;
// any other byte after it is refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testingshift1/file_io.hpp"
#include "testingshift1/io/input_stream.hpp"

namespace ts1::io {

// The first bytes of every gzip member.
inline constexpr std::string_view gzip_magic = "\x1f\x8b";

class gzip_reader final : public ts1::byte_source {
public:
    // Starts inflating `raw` (not owned; read only by the reader's thread
    // from now on), whose first bytes `prefix` were already taken from it.
    // Messages name it `label`.
    gzip_reader(raw_input& raw, std::string_view prefix, std::string label);
    // Stops the thread, also while it waits for input on a pipe.
    ~gzip_reader() override;
    gzip_reader(const gzip_reader&) = delete;
    gzip_reader& operator=(const gzip_reader&) = delete;

    // The next decompressed bytes; 0 at the end. Throws ts1::error
    // "LABEL: ..." for data that is not gzip, is damaged or ends early, and
    // for a read error of the file, once the bytes before it are read.
    using byte_source::read;
    std::size_t read(std::span<char> into) override;
    const std::string& name() const override { return label_; }

    // Inflates on to the end of the member that holds the last byte read and
    // throws its error when the data up to there is damaged, so that text
    // made of damaged data is not blamed on the text: a member's check sum
    // comes at its end. Returns when that data is sound. Without
    // `inflate_on` (input that may not end, such as a pipe left open), only
    // an error found already is thrown. Drops the text not yet read: for the
    // way to an error only.
    void check_read(bool inflate_on);

    // The compressed bytes that made the text read so far, counted to the
    // end of the block of text last read from: the same for the same file
    // whatever the threads' timing, for the position of text on disk.
    std::uint64_t compressed_position() const { return current_end_; }

private:
    class compressed;

    void work() noexcept;
    void inflate_all();
    // Queues a full block made of the compressed bytes up to `compressed_end`;
    // waits while the queue is full.
    void hand_over(std::vector<char>& block, std::uint64_t compressed_end);
    void mark_checked(std::uint64_t text_bytes);
    bool next_member_follows(compressed& in);
    bool stopping();

    raw_input& raw_;
    std::string prefix_;
    std::string label_;

    std::mutex mutex_;
    std::condition_variable changed_;
    struct text_block {
        std::vector<char> text;
        std::uint64_t compressed_end = 0;  // the compressed bytes consumed when it was full
    };
    std::deque<text_block> ready_;          // decompressed blocks in order
    std::vector<std::vector<char>> spare_;  // blocks read out, for reuse
    bool finished_ = false;                 // no block follows the ready ones
    bool stop_ = false;
    std::exception_ptr failure_;  // what ended the data early
    std::uint64_t checked_ = 0;   // text bytes of the members whose check sums passed

    std::vector<char> current_;  // the block being read out (reader's thread)
    std::size_t pos_ = 0;
    std::uint64_t current_end_ = 0;  // its compressed_end
    std::uint64_t taken_ = 0;        // text bytes handed out by read()
    std::thread thread_;
};

}  // namespace ts1::io
