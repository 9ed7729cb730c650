#include "weight_files.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "weight_notation.hpp"
#include "weight_scan.hpp"

namespace ts1 {

namespace {

// The item as it may be shown in a message: printable ASCII as it is, other
// bytes as \xHH, cut after 40 characters.
std::string shown(std::string_view item) {
    std::string s = "\"";
    std::size_t n = 0;
    for (const char ch : item) {
        if (n++ == 40) {
            s += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            constexpr char hex[] = "0123456789abcdef";
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    s += '"';
    return s;
}

[[noreturn]] void value_error(const std::string& file, long index, const std::string& problem) {
    throw file_error(file + ": value " + std::to_string(index) + " " + problem);
}

// Where the bytes read so far may be cut for scanning: at their end when
// they end in separators, else where their last item starts, which the next
// read may continue; 0 when one item fills them all.
std::size_t scan_end(std::string_view bytes) {
    if (byte_class[static_cast<unsigned char>(bytes.back())] != item_byte) return bytes.size();
    for (std::size_t i = bytes.size(); i > 1; --i) {
        if (byte_class[static_cast<unsigned char>(bytes[i - 1])] == item_byte &&
            byte_class[static_cast<unsigned char>(bytes[i - 2])] != item_byte) {
            return i - 1;
        }
    }
    return 0;
}

// An item is followed in pieces only once it is longer than this (and than
// a block): the digest takes decimal items, and inf, infinity and nan are
// shorter.
constexpr std::size_t shortest_long_item = 64;

// Memory for a window. A large one is anonymous memory laid out on huge
// pages where the system allows them and, when it is going to be filled,
// given all its pages in one call: a window of megabytes taken a page fault
// per 4 KiB page costs more than reading the file into it. A small one
// (tests, short files) is plain heap.
class window_memory {
public:
    window_memory() = default;
    window_memory(std::size_t size, bool filled) {
        if (size < huge_page) {
            heap_ = std::make_unique_for_overwrite<char[]>(size);
            data_ = heap_.get();
            return;
        }
        // Mapped with a huge page of slack, then cut to a span that starts
        // on a huge page boundary.
        const std::size_t span = (size + huge_page - 1) / huge_page * huge_page;
        void* m = ::mmap(nullptr, span + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        char* const base = static_cast<char*>(m);
        const auto at = reinterpret_cast<std::uintptr_t>(base);
        char* const aligned = base + ((huge_page - at % huge_page) % huge_page);
        if (aligned > base) ::munmap(base, static_cast<std::size_t>(aligned - base));
        const std::size_t tail = static_cast<std::size_t>(base + span + huge_page - (aligned + span));
        if (tail > 0) ::munmap(aligned + span, tail);
        data_ = aligned;
        mapped_ = span;
        // Advice a system refuses leaves ordinary pages that fault in as usual.
        ::madvise(data_, mapped_, MADV_HUGEPAGE);
        if (filled) ::madvise(data_, mapped_, MADV_POPULATE_WRITE);
    }
    ~window_memory() {
        if (mapped_ > 0) ::munmap(data_, mapped_);
    }
    window_memory(window_memory&& o) noexcept
        : heap_(std::move(o.heap_)), data_(std::exchange(o.data_, nullptr)), mapped_(std::exchange(o.mapped_, 0)) {}
    window_memory& operator=(window_memory&& o) noexcept {
        if (this != &o) {
            if (mapped_ > 0) ::munmap(data_, mapped_);
            heap_ = std::move(o.heap_);
            data_ = std::exchange(o.data_, nullptr);
            mapped_ = std::exchange(o.mapped_, 0);
        }
        return *this;
    }

    char* get() const { return data_; }

private:
    static constexpr std::size_t huge_page = std::size_t{2} << 20;

    std::unique_ptr<char[]> heap_;
    char* data_ = nullptr;
    std::size_t mapped_ = 0;  // bytes mapped, when not on the heap
};

// The bytes of a weight file seen through a window that moves forward, held
// in a buffer that is reused window by window, so memory stays flat whatever
// the file's size. A regular file's window is read from its offsets, its
// slices side by side on the threads that check it; anything else (a pipe,
// a device, bytes in memory) is read in order. Either way the file ends
// where a read first finds no more bytes, also when it was cut shorter
// while it was read.
class weight_window {
public:
    weight_window(byte_source& file, std::size_t block, int threads, std::size_t least_slice)
        : file_(file), block_(block), threads_(threads), least_slice_(least_slice) {
        find_offset();
    }
    // A regular file's offset is left where reading in order would have
    // left it: after the bytes taken into windows.
    ~weight_window() {
        if (offset_ >= 0) ::lseek(file_.descriptor(), offset_, SEEK_SET);
    }
    weight_window(const weight_window&) = delete;
    weight_window& operator=(const weight_window&) = delete;

    // Keeps the last `keep` bytes of the window and adds up to a block of
    // the bytes after them. Returns false, adding nothing, at the end of the
    // file. Throws file_error when reading fails.
    bool advance(std::size_t keep) {
        char* const kept = buf_.get() + size_ - keep;
        // A regular file's window of a block or more takes as many new bytes
        // as fit after the bytes kept; a shorter one grows (one item fills
        // it, or the file is longer than when it was opened). Anything else
        // is always asked for a whole block: a source that delivers records
        // may drop the rest of one that a shorter read does not take.
        std::size_t want = read_size();
        if (offset_ >= 0 && capacity_ >= block_ && capacity_ > keep) want = std::min(want, capacity_ - keep);
        if (capacity_ < keep + want) {
            // A regular file fills what it is asked for; a pipe may send less.
            window_memory bigger(keep + want, offset_ >= 0);
            if (keep > 0) std::memcpy(bigger.get(), kept, keep);
            buf_ = std::move(bigger);
            capacity_ = keep + want;
        } else if (keep > 0) {
            std::memmove(buf_.get(), kept, keep);
        }
        const std::size_t got = ended_ ? 0 : read_block(buf_.get() + keep, want);
        ended_ = got == 0;
        size_ = keep + got;
        if (got > 0) last_byte_ = buf_.get()[size_ - 1];
        seen_any_ = seen_any_ || got > 0;
        return got > 0;
    }

    std::string_view bytes() const { return {buf_.get(), size_}; }
    // The number of lines of the bytes seen so far, given their line feeds.
    long lines(long lfs) const { return lfs + ((seen_any_ && last_byte_ != '\n') ? 1 : 0); }

private:
    // Notes the offset a regular file is read from, and its size then;
    // anything else is read in order.
    void find_offset() {
        const int fd = file_.descriptor();
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
        offset_ = ::lseek(fd, 0, SEEK_CUR);
        size_then_ = st.st_size;
    }

    // How many bytes the next read asks for: a block, but for a regular
    // file no more than is left of its size when it was opened, so that
    // neither memory nor a thread is spent on bytes that are not there.
    // Past that size a small read finds the end (or bytes the file has
    // gained since, a small read at a time).
    std::size_t read_size() const {
        if (offset_ < 0) return block_;
        const off_t left = size_then_ - offset_;
        return std::min(block_, left > 0 ? static_cast<std::size_t>(left) : end_probe);
    }

    // Reads up to n bytes into dst; 0 only at the end of the file; a read of
    // a regular file that finds it shrunk ends short.
    std::size_t read_block(char* dst, std::size_t n) {
        if (offset_ < 0) return file_.read(dst, n);
        const std::size_t got = read_range(file_.descriptor(), file_.name(), offset_, dst, n, threads_, least_slice_);
        offset_ += static_cast<off_t>(got);
        return got;
    }

    static constexpr std::size_t end_probe = std::size_t{64} << 10;

    byte_source& file_;
    std::size_t block_;
    int threads_;
    std::size_t least_slice_;
    off_t offset_ = -1;    // where a regular file's next block starts; -1 when it is read in order
    off_t size_then_ = 0;  // a regular file's size when the window was opened
    window_memory buf_;    // the window
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool ended_ = false;  // a read returned nothing
    char last_byte_ = 0;
    bool seen_any_ = false;
};

}  // namespace

std::vector<float> read_weight_values(byte_source& file, long count, long keep, int threads, std::size_t block,
                                      std::size_t least_part) {
    block = std::max<std::size_t>(block, 1);
    keep = std::min(keep, count);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(keep));
    weight_window window(file, block, threads, least_part);
    long counted = 0;  // values before the unscanned bytes
    long lfs = 0;      // line feeds before the unscanned bytes
    int commas = 0;    // commas of the separator run the scanned bytes end in

    // Adds a scanned part; a fault in it ends the read unless it lies after
    // the last value needed.
    auto take = [&](const part_result& r) {
        if (r.fault != part_result::none && counted + r.count < count) {
            const std::string where = " (line " + std::to_string(lfs + r.lfs + 1) + ")";
            value_error(
                file.name(), counted + r.count + 1,
                r.fault == part_result::empty ? "is empty" + where : "is not a number: " + shown(r.item) + where);
        }
        counted += r.count;
        lfs += r.lfs;
    };

    // One item fills the whole window: follows it to its end a block at a
    // time, holding only a digest of it. Returns the bytes after it.
    auto take_long_item = [&](std::string_view bytes) {
        long_item item;
        item.feed(bytes);
        std::size_t after = 0;
        while (!item.failed() && window.advance(0)) {
            const std::string_view next = window.bytes();
            std::size_t j = 0;
            while (j < next.size() && in_item(next[j])) ++j;
            item.feed(next.substr(0, j));
            if (j < next.size()) {
                after = next.size() - j;
                break;
            }
        }
        float v = 0;
        if (!item.value(v)) {
            value_error(file.name(), counted + 1,
                        "is not a number: " + shown(item.head()) + " (line " + std::to_string(lfs + 1) + ")");
        }
        if (static_cast<long>(values.size()) < keep) values.push_back(v);
        ++counted;
        commas = 0;
        return after;
    };

    std::size_t carried = 0;  // bytes at the window's end that the next window keeps
    while (counted < count) {
        const bool more = window.advance(carried);
        const std::string_view bytes = window.bytes();
        if (bytes.empty()) break;
        // Scan up to the start of the last item, which the next window may
        // continue; at the end of the file scan everything.
        const std::size_t cut = more ? scan_end(bytes) : bytes.size();
        carried = bytes.size() - cut;
        if (cut == 0) {
            if (bytes.size() >= std::max(block, shortest_long_item)) carried = take_long_item(bytes);
            continue;
        }
        std::string_view region = bytes.substr(0, cut);
        if (static_cast<long>(values.size()) < keep) {
            // The values kept come first, in order, on this thread.
            part_result r;
            scan_part(region, counted == 0, commas, keep - static_cast<long>(values.size()), &values, r);
            take(r);
            region.remove_prefix(r.stop);
            commas = r.commas;
        }
        if (!region.empty() && counted < count) {
            const part_result r = check_region(region, counted == 0, commas, threads, least_part);
            take(r);
            commas = r.commas;
        }
        if (!more) break;
    }
    if (counted < count) {
        value_error(file.name(), counted + 1,
                    "of " + std::to_string(count) + " is missing (file ends at line " +
                        std::to_string(window.lines(lfs)) + ")");
    }
    return values;
}

weights read_weights(byte_source& weights1, byte_source& weights2, int threads) {
    // With more threads, larger blocks: fewer rounds of starting threads to
    // check the parts of a block. The buffer is gone before scoring starts,
    // so it does not raise the run's peak memory.
    const std::size_t block = weight_block * static_cast<std::size_t>(std::clamp(threads, 1, weight_block_threads));
    weights wt;
    wt.w = read_weight_values(weights1, w_values, w_kept, threads, block);
    wt.w2 = read_weight_values(weights2, w2_values, w2_kept, threads, block);
    return wt;
}

weights load_weights(const std::filesystem::path& dir, int threads) {
    input_file f1(dir / "Weights1", "Weights1");
    input_file f2(dir / "Weights2", "Weights2");
    return read_weights(f1, f2, threads);
}

window_net load_network(const std::filesystem::path& weights1, const std::filesystem::path& weights2, int threads,
                        exp_path exp) {
    input_file f1(weights1, weights1.string());
    input_file f2(weights2, weights2.string());
    return window_net(read_weights(f1, f2, threads), exp);
}

window_net load_network_dir(const std::filesystem::path& dir, int threads, exp_path exp) {
    return window_net(load_weights(dir, threads), exp);
}

window_net network_from_bytes(std::string_view weights1, std::string_view weights2, int threads, exp_path exp) {
    memory_input b1(weights1, "Weights1");
    memory_input b2(weights2, "Weights2");
    return window_net(read_weights(b1, b2, threads), exp);
}

}  // namespace ts1
