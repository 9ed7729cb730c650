#include "testingshift1/weight_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "parallel_for.hpp"
#include "weight_notation.hpp"
#include "weight_scan.hpp"

namespace ts1 {

namespace {

// The item as it may be shown in a message: printable ASCII as it is, other
// bytes as \xHH, cut after 40 characters.
std::string shown(std::string_view item) {
    return quoted(item, {.mark = '"', .escape_marks = quoting::escape::hex, .most = 40});
}

[[noreturn]] void value_error(const std::string& file, long index, const std::string& problem) {
    throw ts1::error(file + ": value " + std::to_string(index) + " " + problem);
}

// The number of lines of bytes holding `lfs` line feeds, given whether any
// byte was seen and the last one: a last line without a line feed counts.
long lines_of(long lfs, bool any, char last) { return lfs + ((any && last != '\n') ? 1 : 0); }

// Value `counted` + 1 of `count` is missing: the file ends at line `lines`.
[[noreturn]] void missing_error(const std::string& file, long counted, long count, long lines) {
    value_error(file, counted + 1,
                "of " + std::to_string(count) + " is missing (file ends at line " + std::to_string(lines) + ")");
}

// The bytes at the start of `bytes` that belong to an item.
std::size_t item_length(std::string_view bytes) {
    std::size_t j = 0;
    while (j < bytes.size() && in_item(bytes[j])) ++j;
    return j;
}

// Where the bytes read so far may be cut for scanning: at their end when
// they end in separators, else where their last item starts, which the next
// read may continue; 0 when one item fills them all.
std::size_t scan_end(std::string_view bytes) {
    if (!in_item(bytes.back())) return bytes.size();
    for (std::size_t i = bytes.size() - 1; i > 0; --i) {
        if (item_starts_at(bytes, i)) return i;
    }
    return 0;
}

// The next bytes of a file, read after an item that filled a whole buffer,
// and whether the file (or the range read) ends with them.
struct next_bytes {
    std::string_view bytes;
    bool last = false;
};

// Follows an item that filled a whole buffer to its end, feeding item the
// bytes of the pieces that next() reads after it up to the first separator.
// Returns how many bytes of the last piece read follow the item (0 when the
// item ran to the end, or failed).
template <class Next>
std::size_t follow_item(long_item& item, Next next) {
    while (!item.failed()) {
        const next_bytes piece = next();
        const std::size_t j = item_length(piece.bytes);
        item.feed(piece.bytes.substr(0, j));
        if (j < piece.bytes.size()) return piece.bytes.size() - j;
        if (piece.last) break;
    }
    return 0;
}

// An item is followed in pieces only once it is longer than this (and than
// a block): the digest takes decimal items, and inf, infinity and nan are
// shorter.
constexpr std::size_t shortest_long_item = 64;

// The bytes of a weight file seen through a window that moves forward, held
// in a buffer that is reused window by window, so memory stays flat whatever
// the file's size. A regular file's window is read from its offsets, its
// slices side by side on the threads that check it; anything else (a pipe,
// a device, bytes in memory) is read in order. Either way the file ends
// where a read first finds no more bytes, also when it was cut shorter
// while it was read.
class weight_window {
public:
    // A source read in order is checked window by window, so with more
    // threads its window is larger: fewer rounds of starting threads to check
    // its parts. The window is gone before scoring starts, so it does not
    // raise the run's peak memory.
    weight_window(byte_source& file, std::size_t block, int threads, std::size_t least_slice)
        : file_(file), block_(block), threads_(threads), least_slice_(least_slice) {
        find_offset();
        if (offset_ < 0) block_ *= static_cast<std::size_t>(std::clamp(threads, 1, weight_block_threads));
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
    // file. Throws ts1::error when reading fails.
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
            auto bigger = std::make_unique_for_overwrite<char[]>(keep + want);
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
    // A regular file's descriptor, or -1 when the file is read in order.
    int regular_descriptor() const { return offset_ >= 0 ? file_.descriptor() : -1; }
    // The file offset of a byte of the window of a regular file.
    off_t offset_of(const char* p) const { return offset_ - static_cast<off_t>(size_) + (p - buf_.get()); }
    // A regular file's size when the window was opened.
    off_t size_then() const { return size_then_; }
    // The number of lines of the bytes seen so far, given their line feeds.
    long lines(long lfs) const { return lines_of(lfs, seen_any_, last_byte_); }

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
    std::unique_ptr<char[]> buf_;  // the window
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool ended_ = false;  // a read returned nothing
    char last_byte_ = 0;
    bool seen_any_ = false;
};

// What checking one range of a regular file found: the part_result of the
// range up to its first fault, and where the range's bytes ended.
struct range_result {
    part_result r;
    bool came_short = false;  // the file ended before the range's end
    bool any = false;         // a byte was read
    char last = 0;            // the last byte read
};

// A range of a regular file: from an offset to the next range's start, the
// last to the end of the file.
struct file_range {
    off_t from;
    off_t to;  // -1: to the end of the file
};

// Checks the notation of one range, which starts where an item starts or,
// the first, inside a separator run whose first `commas` commas came before
// it, taking the range through a buffer of `block` bytes (at most
// weight_block). Stops at the first fault. Throws ts1::error when reading
// fails. It takes no memory from the heap (its buffer is on the thread's
// stack): a thread's first allocation sets up memory of its own, and
// threads started together that do so queue for the process's memory map.
range_result check_range(int fd, const std::string& name, file_range range, int commas, std::size_t block) {
    std::array<char, weight_block> buf;
    block = std::clamp(block, 2 * shortest_long_item, buf.size());
    range_result out;
    out.r.commas = commas;
    off_t pos = range.from;
    std::size_t carried = 0;
    // Reads more bytes after the `carried` ones; true at the end of the range.
    const auto fill = [&](std::size_t& size) {
        std::size_t want = block - carried;
        if (range.to >= 0) want = std::min(want, static_cast<std::size_t>(range.to - pos));
        const std::size_t got = want > 0 ? read_at(fd, name, pos, buf.data() + carried, want) : 0;
        pos += static_cast<off_t>(got);
        size = carried + got;
        if (got > 0) {
            out.any = true;
            out.last = buf[size - 1];
        }
        if (got < want) out.came_short = range.to >= 0;
        return got < want || (range.to >= 0 && pos == range.to);
    };
    for (;;) {
        std::size_t size = 0;
        const bool end = fill(size);
        const std::string_view bytes(buf.data(), size);
        if (bytes.empty()) return out;
        const std::size_t cut = end ? bytes.size() : scan_end(bytes);
        if (cut == 0) {
            // One item fills the buffer: followed to its end a buffer at a
            // time, holding only a digest of it.
            long_item item;
            item.feed(bytes);
            carried = 0;
            bool range_end = false;
            std::size_t size_read = 0;
            carried = follow_item(item, [&] {
                range_end = fill(size_read);
                return next_bytes{{buf.data(), size_read}, range_end};
            });
            if (carried > 0) std::memmove(buf.data(), buf.data() + size_read - carried, carried);
            float v = 0;
            if (!item.value(v)) {
                out.r.fault = part_result::not_number;
                out.r.item = std::string(item.head());
                return out;
            }
            ++out.r.count;
            out.r.commas = 0;
            if (range_end && carried == 0) return out;
            continue;
        }
        part_result part;
        check_part(bytes.substr(0, cut), false, out.r.commas, part);
        out.r.count += part.count;
        out.r.lfs += part.lfs;
        out.r.commas = part.commas;
        if (part.fault != part_result::none) {
            out.r.fault = part.fault;
            out.r.item = std::move(part.item);
            return out;
        }
        carried = bytes.size() - cut;
        if (carried > 0) std::memmove(buf.data(), buf.data() + cut, carried);
        if (end) return out;
    }
}

// Splits a regular file from `from` on into up to n ranges of about equal
// size, each after the first starting where an item starts. A cut that
// finds no item start before the next one is left out.
std::vector<file_range> split_ranges(int fd, const std::string& name, off_t from, off_t size, int n) {
    std::vector<file_range> ranges{{from, -1}};
    constexpr std::size_t probe = 4096;
    char buf[probe];
    for (int i = 1; i < n; ++i) {
        const off_t next = from + (size - from) * (i + 1) / n;
        off_t at = from + (size - from) * i / n;
        if (at <= ranges.back().from) continue;
        // The first byte of an item whose previous byte is not one.
        off_t start = -1;
        while (at < next && start < 0) {
            const std::size_t got = read_at(fd, name, at - 1, buf, probe);
            if (got < 2) break;
            for (std::size_t k = 1; k < got; ++k) {
                if (item_starts_at({buf, got}, k)) {
                    start = at - 1 + static_cast<off_t>(k);
                    break;
                }
            }
            at += static_cast<off_t>(got - 1);
        }
        if (start < 0 || start >= next) continue;
        ranges.back().to = start;
        ranges.push_back({start, -1});
    }
    return ranges;
}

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
        const std::size_t after = follow_item(item, [&window] {
            const bool more = window.advance(0);
            return next_bytes{window.bytes(), !more};
        });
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

    // Once the values kept are read, the rest of a regular file, from `at` in
    // the window on, is checked in ranges side by side, each through a
    // buffer of its own that stays in the processor's cache. The results
    // count in file order up to the first fault, or up to the range where
    // the file was found to end.
    auto check_rest = [&](const char* at) {
        const int fd = window.regular_descriptor();
        const off_t from = window.offset_of(at);
        const off_t size = std::max(window.size_then(), from);
        const auto n = static_cast<int>(pieces_for(static_cast<std::size_t>(size - from), least_part, threads));
        const std::vector<file_range> ranges = split_ranges(fd, file.name(), from, size, n);
        std::vector<range_result> results(ranges.size());
        // A range that cannot be read is reported only when the ranges
        // before it hold no fault: its failure is kept, not thrown.
        std::vector<std::exception_ptr> failures(ranges.size());
        parallel_for(ranges.size(), threads, [&](std::size_t i) {
            try {
                results[i] = check_range(fd, file.name(), ranges[i], i == 0 ? commas : 0, block);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
        bool any = false;
        char last = 0;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            if (failures[i]) std::rethrow_exception(failures[i]);
            const range_result& got = results[i];
            take(got.r);
            if (got.r.fault != part_result::none || counted >= count) return;
            if (got.any) {
                any = true;
                last = got.last;
            }
            if (got.came_short) break;
        }
        const long lines = any ? lines_of(lfs, any, last) : window.lines(lfs);
        missing_error(file.name(), counted, count, lines);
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
        if (static_cast<long>(values.size()) == keep && counted > 0 && counted < count &&
            window.regular_descriptor() >= 0) {
            check_rest(region.data());
            return values;
        }
        if (!region.empty() && counted < count) {
            const part_result r = check_region(region, counted == 0, commas, threads, least_part);
            take(r);
            commas = r.commas;
        }
        if (!more) break;
    }
    if (counted < count) {
        missing_error(file.name(), counted, count, window.lines(lfs));
    }
    return values;
}

weights read_weights(byte_source& weights1, byte_source& weights2, int threads) {
    weights wt;
    wt.w = read_weight_values(weights1, w_values, w_kept, threads);
    wt.w2 = read_weight_values(weights2, w2_values, w2_kept, threads);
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
