/*
 * Decompresses gzip data in a thread of its own while the caller reads the result. The thread
 * fills blocks and queues them in ready_; read() takes them in order and returns used ones through
 * spare_ for refilling. mutex_ guards the queue, the spares and the flags stop_, finished_ and
 * failure_, and changed_ signals every change that the other side may wait for. The blocks being
 * filled or read belong to one side alone and need no lock.
 */
#include "gzip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/tool_error.hpp"

namespace ts1_cli {

namespace {

constexpr std::size_t in_block = std::size_t{256} << 10;   // compressed bytes read at a time
constexpr std::size_t out_block = std::size_t{512} << 10;  // decompressed bytes handed over at a time
constexpr std::size_t max_ready = 8;                       // blocks decompressed ahead of the reader
constexpr int poll_milliseconds = 100;                     // how often a wait for a pipe checks for a stop
constexpr int gzip_window = 15 + 16;                       // the largest window, gzip wrapper only

// Thrown inside the thread when the reader is gone.
struct stopped {};

// The zlib stream, ended however the thread leaves.
class inflater {
public:
    inflater() {
        if (inflateInit2(&zs, gzip_window) != Z_OK) throw std::bad_alloc();
    }
    ~inflater() { inflateEnd(&zs); }
    inflater(const inflater&) = delete;
    inflater& operator=(const inflater&) = delete;

    z_stream zs{};
};

}  // namespace

gzip_reader::gzip_reader(raw_input& raw, std::string_view prefix, std::string label)
    : raw_(raw), prefix_(prefix), label_(std::move(label)) {
    // Started in the body, once raw_, prefix_ and label_ are set, because work() uses them at
    // once.
    thread_ = std::thread([this] { work(); });
}

gzip_reader::~gzip_reader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Wakes a thread that waits in hand_over() for room. One that waits for input sees stop_ at
    // its next poll, and the join then ends.
    changed_.notify_all();
    thread_.join();
}

bool gzip_reader::stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

// An exception leaving a thread would end the program, so it is stored for read() to rethrow. A
// stop is no failure and stores nothing.
void gzip_reader::work() noexcept {
    std::exception_ptr failed;
    try {
        inflate_all();
    } catch (const stopped&) {
    } catch (...) {
        failed = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        failure_ = failed;
        finished_ = true;
    }
    changed_.notify_all();
}

// Queues the block and leaves the caller a spare or an empty one in its place, so the caller must
// size it before use. Waits while 8 blocks, 4 MiB, are queued, which bounds the memory when the
// reader is slow.
void gzip_reader::hand_over(std::vector<char>& block) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || ready_.size() < max_ready; });
    if (stop_) throw stopped{};
    ready_.push_back(std::move(block));
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    } else {
        block = {};
    }
    lock.unlock();
    changed_.notify_all();
}

void gzip_reader::inflate_all() {
    inflater z;
    z_stream& zs = z.zs;
    std::vector<char> in(in_block);
    std::vector<char> out(out_block);
    std::size_t out_used = 0;
    std::uint64_t consumed = 0;  // compressed bytes inflated so far, for messages
    bool in_member = true;       // the prefix starts a member
    bool prefix_given = false;
    for (;;) {
        if (zs.avail_in == 0) {
            std::size_t n = 0;
            if (!prefix_given) {
                prefix_given = true;
                n = prefix_.size();
                std::memcpy(in.data(), prefix_.data(), n);
            } else {
                // Waits in short steps, since a blocking read on a silent pipe would keep the
                // destructor waiting in join().
                while (!raw_.readable_within(poll_milliseconds)) {
                    if (stopping()) throw stopped{};
                }
                n = raw_.read(in);
            }
            if (n == 0) {
                // Input may end only between members; inside one, data is lacking.
                if (in_member) throw tools::tool_error(label_ + ": the gzip data ends early (the file is cut short)");
                break;
            }
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = static_cast<uInt>(n);
        }
        // Reset only once more input has arrived, so that the end of the last member can also be
        // the end of the file.
        if (!in_member) {
            // The next member of a multi-member file, such as bgzip writes.
            if (inflateReset(&zs) != Z_OK) throw std::bad_alloc();
            in_member = true;
        }
        // Restores the full size after hand_over(); a partly filled block keeps its bytes, and
        // output goes on at out_used.
        out.resize(out_block);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + out_used);
        zs.avail_out = static_cast<uInt>(out.size() - out_used);
        const uInt before = zs.avail_in;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        consumed += before - zs.avail_in;
        out_used = out.size() - zs.avail_out;
        if (ret == Z_STREAM_END) {
            in_member = false;
        } else if (ret == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            throw tools::tool_error(label_ + ": damaged gzip data at byte " + std::to_string(consumed) + " (" +
                                    (zs.msg != nullptr ? zs.msg : "not gzip data") + ")");
        }
        if (out_used == out.size()) {
            hand_over(out);
            out_used = 0;
        }
    }
    // The last block is cut to the bytes it holds, as read() takes a block's size for its content.
    if (out_used > 0) {
        out.resize(out_used);
        hand_over(out);
    }
}

// Returns at most what is left of the current block, so a call may give fewer bytes than asked
// for; 0 marks the end of the data.
std::size_t gzip_reader::read(std::span<char> into) {
    if (pos_ == current_.size()) {
        std::unique_lock lock(mutex_);
        if (current_.capacity() > 0) spare_.push_back(std::move(current_));
        current_ = {};
        pos_ = 0;
        changed_.wait(lock, [this] { return finished_ || !ready_.empty(); });
        // The queue is emptied before a failure is looked at, so blocks queued ahead of the damage
        // still reach the caller.
        if (ready_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            return 0;
        }
        current_ = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        // The thread may be waiting for the place just freed in the queue.
        changed_.notify_all();
    }
    const std::size_t n = std::min(into.size(), current_.size() - pos_);
    std::memcpy(into.data(), current_.data() + pos_, n);
    pos_ += n;
    return n;
}

}  // namespace ts1_cli
