#include "weight_files.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "weight_notation.hpp"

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

// What a scanned part of a weight file holds: how many values, how many line
// feeds, where the scan stopped, and the first fault, if any.
struct part_result {
    int commas = 0;  // commas of the separator run the part ends in (none when it ends in an item)
    long count = 0;
    long lfs = 0;           // line feeds up to the stop
    std::size_t stop = 0;   // bytes scanned
    enum { none, empty, not_number } fault = none;
    std::string item;       // the item that is not a number
};

// Scans the items of a part that ends inside a separator run or at the end
// of the file. Separators are runs of blanks, tabs and line ends holding at
// most one comma; before the first value of the file there is none. A part
// may begin inside a run whose first `commas` commas came before it. The
// first `store` values are converted and appended to out (the scan stops
// after the last of them); the others are only checked.
void scan_part(std::string_view bytes, bool file_start, int commas, long store, std::vector<float>* out,
               part_result& r) {
    const char* const begin = bytes.data();
    const char* p = begin;
    const char* const end = p + bytes.size();
    bool first = file_start;
    for (;;) {
        for (; p < end; ++p) {
            const unsigned char k = byte_class[static_cast<unsigned char>(*p)];
            if (k == item_byte) break;
            if (k == lf_byte) {
                ++r.lfs;
            } else if (k == comma_byte && (++commas > 1 || first)) {
                r.fault = part_result::empty;
                r.stop = static_cast<std::size_t>(p - begin);
                return;
            }
        }
        if (p == end) {
            r.commas = commas;
            break;
        }
        first = false;
        commas = 0;
        const char* q = p;
        if (r.count < store) {
            float v = 0;
            if (const char* item_end = quick_item(p, end, v)) {
                q = item_end;
            } else {
                while (q < end && in_item(*q)) ++q;
                const std::string_view item(p, static_cast<std::size_t>(q - p));
                if (!parse_weight(item, v)) {
                    r.fault = part_result::not_number;
                    r.item = item;
                    r.stop = static_cast<std::size_t>(p - begin);
                    return;
                }
            }
            out->push_back(v);
        } else {
            while (q < end && in_item(*q)) ++q;
            const std::string_view item(p, static_cast<std::size_t>(q - p));
            if (!is_number_item(item)) {
                r.fault = part_result::not_number;
                r.item = item;
                r.stop = static_cast<std::size_t>(p - begin);
                return;
            }
        }
        p = q;
        ++r.count;
        if (r.count == store) break;
    }
    r.stop = static_cast<std::size_t>(p - begin);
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

// Splits region into up to n parts, each ending where an item starts.
std::vector<std::string_view> split_parts(std::string_view region, int n) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (int i = 1; i < n; ++i) {
        std::size_t cut = region.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(n);
        if (cut <= from) continue;
        while (cut < region.size() && !(byte_class[static_cast<unsigned char>(region[cut])] == item_byte &&
                                        byte_class[static_cast<unsigned char>(region[cut - 1])] != item_byte)) {
            ++cut;
        }
        if (cut >= region.size()) break;
        parts.push_back(region.substr(from, cut - from));
        from = cut;
    }
    parts.push_back(region.substr(from));
    return parts;
}

constexpr std::size_t parallel_part = std::size_t{64} << 10;  // least bytes worth a thread
// An item is followed in pieces only once it is longer than this (and than
// a block): the digest takes decimal items, and inf, infinity and nan are
// shorter.
constexpr std::size_t shortest_long_item = 64;

}  // namespace

std::vector<float> read_weight_values(byte_source& file, long count, long keep, int threads, std::size_t block) {
    block = std::max<std::size_t>(block, 1);
    keep = std::min(keep, count);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(keep));
    std::unique_ptr<char[]> buf;
    std::size_t capacity = 0;
    std::size_t held = 0;  // bytes in buf: an item carried over, then new bytes
    long counted = 0;      // values before the unscanned bytes
    long lfs = 0;          // line feeds before the unscanned bytes
    int commas = 0;        // commas of the separator run the scanned bytes end in
    bool at_end = false;
    char last_byte = 0;
    bool any_byte = false;

    // Adds a scanned part; a fault in it ends the read unless it lies after
    // the last value needed.
    auto take = [&](const part_result& r) {
        if (r.fault != part_result::none && counted + r.count < count) {
            const std::string where = " (line " + std::to_string(lfs + r.lfs + 1) + ")";
            value_error(file.name(), counted + r.count + 1,
                        r.fault == part_result::empty ? "is empty" + where : "is not a number: " + shown(r.item) + where);
        }
        counted += r.count;
        lfs += r.lfs;
    };

    while (counted < count) {
        if (!at_end) {
            if (capacity < held + block) {
                // Grows only while one item fills a whole block.
                auto bigger = std::unique_ptr<char[]>(new char[held + block]);
                if (held > 0) std::memcpy(bigger.get(), buf.get(), held);
                buf = std::move(bigger);
                capacity = held + block;
            }
            const std::size_t got = file.read(buf.get() + held, block);
            if (got == 0) {
                at_end = true;
            } else {
                held += got;
                last_byte = buf[held - 1];
                any_byte = true;
            }
        }
        if (held == 0) break;
        // Scan up to the start of the last item, which the next read may
        // continue; at the end of the file scan everything.
        const std::string_view bytes(buf.get(), held);
        const std::size_t cut = at_end ? held : scan_end(bytes);
        if (cut == 0) {
            if (!at_end && held >= std::max(block, shortest_long_item)) {
                // One item fills a whole block: follow it to its end in
                // blocks, holding only a digest of it.
                long_item item;
                item.feed(bytes);
                while (!item.failed()) {
                    held = file.read(buf.get(), block);
                    if (held == 0) {
                        at_end = true;
                        break;
                    }
                    last_byte = buf[held - 1];
                    std::size_t j = 0;
                    while (j < held && byte_class[static_cast<unsigned char>(buf[j])] == item_byte) ++j;
                    item.feed(std::string_view(buf.get(), j));
                    if (j < held) {
                        std::memmove(buf.get(), buf.get() + j, held - j);
                        held -= j;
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
            }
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
            const int n = std::max(1, std::min(threads, static_cast<int>(region.size() / parallel_part)));
            const std::vector<std::string_view> parts = split_parts(region, n);
            std::vector<part_result> results(parts.size());
            {
                // Parts whose thread cannot be started are scanned here.
                std::vector<std::jthread> helpers;
                std::size_t started = 1;
                try {
                    for (; started < parts.size(); ++started) {
                        helpers.emplace_back([&parts, &results, started] {
                            scan_part(parts[started], false, 0, 0, nullptr, results[started]);
                        });
                    }
                } catch (const std::system_error&) {
                }
                scan_part(parts[0], counted == 0, commas, 0, nullptr, results[0]);
                for (std::size_t i = started; i < parts.size(); ++i) scan_part(parts[i], false, 0, 0, nullptr, results[i]);
            }
            for (const part_result& r : results) {
                take(r);
                if (counted >= count) break;
            }
            commas = results.back().commas;
        }
        std::memmove(buf.get(), buf.get() + cut, held - cut);
        held -= cut;
        if (at_end) break;
    }
    if (counted < count) {
        const long lines = lfs + ((any_byte && last_byte != '\n') ? 1 : 0);
        value_error(file.name(), counted + 1,
                    "of " + std::to_string(count) + " is missing (file ends at line " + std::to_string(lines) + ")");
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
