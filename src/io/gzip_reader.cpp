#include "testingshift1/io/gzip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "testingshift1/error.hpp"

namespace ts1::io {

namespace {

constexpr std::size_t in_block = std::size_t{256} << 10;   // compressed bytes read at a time
constexpr std::size_t out_block = std::size_t{512} << 10;  // decompressed bytes handed over at a time
constexpr std::size_t max_ready = 8;                       // blocks decompressed ahead of the reader
constexpr int poll_milliseconds = 100;                     // how often a wait for a pipe checks for a stop
constexpr int gzip_window = 15 + 16;                       // the largest window, gzip wrapper only
// The extra subfield that marks a member of bgzip's block layout: its two
// identifier bytes and its length (the block size).
constexpr unsigned char bgzf_id1 = 'B', bgzf_id2 = 'C';
constexpr unsigned bgzf_field_length = 2;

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

// The header fields of one member that the checks need: its extra field.
class member_header {
public:
    // Has zlib fill the header of the member `zs` is about to inflate.
    void watch(z_stream& zs) {
        header_ = {};
        header_.extra = extra_.data();
        header_.extra_max = static_cast<uInt>(extra_.size());
        if (inflateGetHeader(&zs, &header_) != Z_OK) throw std::bad_alloc();
    }

    // Whether the extra field holds the "BC" subfield of bgzip's blocks.
    bool bgzf() const {
        if (header_.done != 1 || header_.extra == Z_NULL) return false;
        const std::size_t size = std::min<std::size_t>(header_.extra_len, extra_.size());
        for (std::size_t at = 0; at + 4 <= size;) {
            const unsigned length = extra_[at + 2] | static_cast<unsigned>(extra_[at + 3]) << 8;
            if (extra_[at] == bgzf_id1 && extra_[at + 1] == bgzf_id2 && length == bgzf_field_length) return true;
            at += 4 + length;
        }
        return false;
    }

private:
    gz_header header_{};
    // The whole extra field, whose length takes 16 bits: a "BC" subfield
    // may stand behind others.
    std::array<unsigned char, 65535> extra_{};
};

}  // namespace

// The compressed bytes of the file as the inflating thread takes them: the
// prefix first, then the file a block at a time, with the file offset of
// each byte for messages.
class gzip_reader::compressed {
public:
    compressed(gzip_reader& owner, z_stream& zs) : owner_(owner), zs_(zs), buffer_(in_block) {
        std::memcpy(buffer_.data(), owner_.prefix_.data(), owner_.prefix_.size());
        zs_.next_in = reinterpret_cast<Bytef*>(buffer_.data());
        zs_.avail_in = static_cast<uInt>(owner_.prefix_.size());
        read_ = owner_.prefix_.size();
    }

    // Makes at least `n` bytes available at zs.next_in, reading more behind
    // those held; false when the file ends sooner.
    bool hold(std::size_t n) {
        while (zs_.avail_in < n) {
            std::memmove(buffer_.data(), zs_.next_in, zs_.avail_in);
            const std::size_t got =
                read_into(std::span<char>(buffer_.data() + zs_.avail_in, buffer_.size() - zs_.avail_in));
            if (got == 0) return false;
            zs_.next_in = reinterpret_cast<Bytef*>(buffer_.data());
            zs_.avail_in += static_cast<uInt>(got);
            read_ += got;
        }
        return true;
    }

    std::string_view held() const { return {reinterpret_cast<const char*>(zs_.next_in), zs_.avail_in}; }
    void take(std::size_t n) {
        zs_.next_in += n;
        zs_.avail_in -= static_cast<uInt>(n);
    }
    // The file offset of the first byte not yet taken.
    std::uint64_t offset() const { return read_ - zs_.avail_in; }

private:
    std::size_t read_into(std::span<char> into) {
        while (!owner_.raw_.readable_within(poll_milliseconds)) {
            if (owner_.stopping()) throw stopped{};
        }
        return owner_.raw_.read(into);
    }

    gzip_reader& owner_;
    z_stream& zs_;
    std::vector<char> buffer_;
    std::uint64_t read_ = 0;  // bytes taken from the file, the prefix included
};

gzip_reader::gzip_reader(raw_input& raw, std::string_view prefix, std::string label)
    : raw_(raw), prefix_(prefix), label_(std::move(label)) {
    thread_ = std::thread([this] { work(); });
}

gzip_reader::~gzip_reader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool gzip_reader::stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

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

void gzip_reader::hand_over(std::vector<char>& block, std::uint64_t compressed_end) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || ready_.size() < max_ready; });
    if (stop_) throw stopped{};
    ready_.push_back({std::move(block), compressed_end});
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    } else {
        block = {};
    }
    lock.unlock();
    changed_.notify_all();
}

void gzip_reader::mark_checked(std::uint64_t text_bytes) {
    {
        std::lock_guard lock(mutex_);
        checked_ = text_bytes;
    }
    changed_.notify_all();
}

void gzip_reader::inflate_all() {
    inflater z;
    z_stream& zs = z.zs;
    compressed in(*this, zs);
    member_header header;
    std::vector<char> out(out_block);
    std::size_t out_used = 0;
    std::uint64_t text_bytes = 0;  // decompressed so far
    bool last_bgzf = false;        // the last member is a bgzip block
    std::uint64_t last_text = 0;   // and holds this much text
    for (bool first = true;; first = false) {
        if (!first && inflateReset(&zs) != Z_OK) throw std::bad_alloc();
        header.watch(zs);
        int ret = Z_OK;
        while (ret != Z_STREAM_END) {
            if (zs.avail_in == 0 && !in.hold(1))
                throw ts1::error(label_ + ": the gzip data ends early (the file is cut short)");
            out.resize(out_block);
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + out_used);
            zs.avail_out = static_cast<uInt>(out.size() - out_used);
            ret = inflate(&zs, Z_NO_FLUSH);
            const std::size_t now_used = out.size() - zs.avail_out;
            text_bytes += now_used - out_used;
            out_used = now_used;
            if (ret == Z_MEM_ERROR) throw std::bad_alloc();
            if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END) {
                throw ts1::error(label_ + ": damaged gzip data at byte " + std::to_string(in.offset()) + ": " +
                                 (zs.msg != nullptr ? zs.msg : "not gzip data"));
            }
            if (out_used == out.size()) {
                hand_over(out, in.offset());
                out_used = 0;
            }
        }
        mark_checked(text_bytes);
        last_bgzf = header.bgzf();
        last_text = zs.total_out;
        if (!next_member_follows(in)) break;
    }
    // bgzip ends its data with an empty block; without it the file was cut
    // after a block, which no check sum shows.
    if (last_bgzf && last_text != 0) throw ts1::error(label_ + ": truncated: the bgzip end-of-file block is missing");
    if (out_used > 0) {
        out.resize(out_used);
        hand_over(out, in.offset());
    }
}

// After a member: true when another one starts, false at the end of the
// file, zero bytes before it being padding. Throws ts1::error for any other
// byte, also for a member after padding (gzip -d reads no further then).
bool gzip_reader::next_member_follows(compressed& in) {
    bool padded = false;
    for (;;) {
        if (!in.hold(1)) return false;
        const std::string_view held = in.held();
        const std::size_t zeros = std::min(held.find_first_not_of('\0'), held.size());
        in.take(zeros);
        padded = padded || zeros > 0;
        if (zeros < held.size()) break;
    }
    if (!padded && in.hold(gzip_magic.size()) && in.held().starts_with(gzip_magic)) return true;
    throw ts1::error(label_ + ": trailing garbage at byte " + std::to_string(in.offset()) + " after the gzip data");
}

std::size_t gzip_reader::read(std::span<char> into) {
    if (pos_ == current_.size()) {
        std::unique_lock lock(mutex_);
        if (current_.capacity() > 0) spare_.push_back(std::move(current_));
        current_ = {};
        pos_ = 0;
        changed_.wait(lock, [this] { return finished_ || !ready_.empty(); });
        if (ready_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            return 0;
        }
        current_ = std::move(ready_.front().text);
        current_end_ = ready_.front().compressed_end;
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
    }
    const std::size_t n = std::min(into.size(), current_.size() - pos_);
    std::memcpy(into.data(), current_.data() + pos_, n);
    pos_ += n;
    taken_ += n;
    return n;
}

void gzip_reader::check_read(bool inflate_on) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (checked_ >= taken_) return;
        if (!inflate_on && !finished_) return;
        if (!ready_.empty()) {
            // Out of the way, so that the thread inflates on.
            ready_.clear();
            lock.unlock();
            changed_.notify_all();
            lock.lock();
        } else if (finished_) {
            if (failure_) std::rethrow_exception(failure_);
            return;
        } else {
            changed_.wait(lock);
        }
    }
}

}  // namespace ts1::io
