// Gzip and bgzip files made in the tests with zlib, so that they need no
// program: one gzip member, and bgzip's layout of blocks, each a member
// with the "BC" extra subfield, ended by the empty end-of-file block.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gzip_files {

// `text` deflated at `level` (0: stored blocks, the text as it is) with
// the gzip wrapper, or raw with `raw`.
inline std::string deflated(std::string_view text, int level, bool raw = false) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, raw ? -15 : 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// One gzip member of `text`.
inline std::string gzip_of(std::string_view text, int level = 6) { return deflated(text, level); }

inline void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// One member of bgzip's layout: the "BC" subfield holds its size less one.
inline std::string bgzf_member(std::string_view text) {
    const std::string data = deflated(text, 6, true);
    std::string member("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
    put_le(member, static_cast<std::uint32_t>(member.size() + 2 + data.size() + 8 - 1), 2);
    member += data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    put_le(member, static_cast<std::uint32_t>(crc), 4);
    put_le(member, static_cast<std::uint32_t>(text.size()), 4);
    return member;
}

struct bgzf_file {
    std::string bytes;
    std::vector<std::size_t> ends;  // where each block ends, the end-of-file block last
};

// `text` in blocks of at most `block` bytes of text, then the end-of-file block.
inline bgzf_file bgzf_of(std::string_view text, std::size_t block = 60000) {
    bgzf_file f;
    for (std::size_t at = 0; at < text.size(); at += block) {
        f.bytes += bgzf_member(text.substr(at, block));
        f.ends.push_back(f.bytes.size());
    }
    f.bytes += bgzf_member("");
    f.ends.push_back(f.bytes.size());
    return f;
}

}  // namespace gzip_files
