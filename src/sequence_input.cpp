#include "testingshift1/sequence_input.hpp"

#include <algorithm>
#include <cstring>

#include "testingshift1/params.hpp"

namespace ts1 {

void read_name(std::string_view head, record& r) {
    r.name_field.fill(' ');
    std::copy_n(head.begin(), std::min<std::size_t>(head.size(), name_width), r.name_field.begin());
    r.gt_column = 0;
    for (int i = 0; i < name_width; ++i) {
        if (r.name_field[static_cast<std::size_t>(i)] == '>') {
            r.gt_column = i + 1;
            break;
        }
    }
}

void load_sequence(std::string_view columns, record& r) {
    // The residues start right after the name field, shifted by in2.
    const auto start = static_cast<std::size_t>(residue_offset(r.gt_column));
    const std::string_view area = columns.size() > start ? columns.substr(start) : std::string_view{};
    r.seq.assign(area.substr(0, std::min(area.find(' '), area.size())));
}

sequence_reader::sequence_reader(byte_source& file, std::size_t read_block)
    : in_(file, std::max<std::size_t>(read_block, 1)) {}

bool sequence_reader::next(record& r) {
    if (in_.peek() < 0) return false;
    line_.clear();
    // Keep max_columns + 1 bytes: the extra one tells whether a carriage
    // return in column 5000 stands directly before the line feed.
    constexpr std::size_t keep = max_columns + 1;
    std::size_t length = 0;  // bytes of the line, line feed excluded
    char last = 0;
    for (;;) {
        const std::string_view avail = in_.available();
        if (avail.empty()) {
            if (in_.peek() < 0) break;  // a last line without a line feed
            continue;
        }
        const void* lf = std::memchr(avail.data(), '\n', avail.size());
        const std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - avail.data()) : avail.size();
        if (n > 0) {
            if (line_.size() < keep) line_.append(avail.substr(0, std::min(n, keep - line_.size())));
            last = avail[n - 1];
            length += n;
        }
        in_.skip(n);
        if (lf) {
            in_.skip(1);
            if (length > 0 && last == '\r') --length;
            break;
        }
    }
    const std::string_view columns = std::string_view(line_).substr(0, std::min<std::size_t>(length, max_columns));
    read_name(columns, r);
    load_sequence(columns, r);
    r.tag.clear();
    return true;
}

}  // namespace ts1
