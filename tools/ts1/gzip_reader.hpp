// Gzip data decompressed on a thread of its own, so that inflating overlaps
// the work of whoever reads the text. One member or several in a row (as
// bgzip writes them, or files joined with cat) are one stream of text.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/line_reader.hpp"
#include "input_stream.hpp"

namespace ts1_cli {

class gzip_reader final : public tools::byte_source {
public:
    // Starts inflating `raw` (not owned; read only by the reader's thread
    // from now on), whose first bytes `prefix` were already taken from it.
    // Messages name it `label`.
    gzip_reader(raw_input& raw, std::string_view prefix, std::string label);
    // Stops the thread, also while it waits for input on a pipe.
    ~gzip_reader() override;
    gzip_reader(const gzip_reader&) = delete;
    gzip_reader& operator=(const gzip_reader&) = delete;

    // The next decompressed bytes; 0 at the end. Throws tool_error
    // "LABEL: ..." for data that is not gzip, is damaged or ends early, and
    // for a read error of the file, once the bytes before it are read.
    std::size_t read(std::span<char> into) override;

private:
    void work() noexcept;
    void inflate_all();
    void hand_over(std::vector<char>& block);  // queues a full block, waits while the queue is full
    bool stopping();

    raw_input& raw_;
    std::string prefix_;
    std::string label_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> ready_;   // decompressed blocks in order
    std::vector<std::vector<char>> spare_;  // blocks read out, for reuse
    bool finished_ = false;                 // no block follows the ready ones
    bool stop_ = false;
    std::exception_ptr failure_;  // what ended the data early

    std::vector<char> current_;  // the block being read out (reader's thread)
    std::size_t pos_ = 0;
    std::thread thread_;
};

}  // namespace ts1_cli
