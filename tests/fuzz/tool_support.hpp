// Helpers of the fuzz targets of ts1: gzip members made with zlib (one or
// several, optionally in bgzip's block layout) and the text a gzip file
// holds, the bundled example run, and the ts1 subcommands run in-process
// with their messages captured.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "testingshift1/io/name_table.hpp"
#include "testingshift1/params.hpp"
#include "shard_plan.hpp"
#include "common/tool_entry.hpp"
#include "fuzz_support.hpp"

extern char** environ;

namespace fuzz {

inline void write_or_fail(const fs::path& p, std::string_view bytes) {
    FUZZ_CHECK(test_support::write_file(p, bytes), "cannot write " + p.string());
}

// bgzip's end-of-file marker: an empty block.
inline constexpr std::string_view bgzf_end_block{
    "\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00\x1b\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    28};

inline void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Raw deflate data of `text`.
inline std::string deflated(std::string_view text) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// One gzip member holding `text`; in bgzip's layout (the "BC" extra field
// with the block's size) when `block`.
inline std::string gzip_member(std::string_view text, bool block) {
    const std::string data = deflated(text);
    std::string out = block ? std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16)
                            : std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    if (block) put_le(out, static_cast<std::uint32_t>(18 + data.size() + 8 - 1), 2);
    out += data;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    put_le(out, static_cast<std::uint32_t>(crc), 4);
    put_le(out, static_cast<std::uint32_t>(text.size()), 4);
    return out;
}

// `text` in gzip members of `member` bytes each (the last may be shorter);
// as bgzip writes them, with its end block, when `blocks`.
inline std::string gzip_members(std::string_view text, std::size_t member, bool blocks) {
    std::string out;
    for (std::size_t at = 0; at < text.size() || at == 0; at += member) {
        out += gzip_member(text.substr(at, member), blocks);
        if (text.empty()) break;
    }
    if (blocks) out += bgzf_end_block;
    return out;
}

// The text of gzip data of one member or several in a row, decompressed at
// once, by the rules of the program's gzip input: zero bytes after the last
// member are padding, any other byte after it must start the next member,
// and data whose last member is one of bgzip's blocks must end with its
// empty end-of-file block. Gives the text, or that the data breaks those
// rules or zlib's (damaged, ending inside a member), or that the text
// would pass `limit` bytes.
struct gunzipped {
    enum { text, damaged, too_long } status = damaged;
    std::string bytes;
};

// Whether a member's extra field holds bgzip's "BC" subfield of 2 bytes.
inline bool bgzf_extra(const std::vector<unsigned char>& extra, std::size_t length) {
    for (std::size_t at = 0; at + 4 <= length; at += 4 + (extra[at + 2] | std::size_t{extra[at + 3]} << 8)) {
        if (extra[at] == 'B' && extra[at + 1] == 'C' && (extra[at + 2] | extra[at + 3] << 8) == 2) return true;
    }
    return false;
}

inline gunzipped gunzip(std::string_view data, std::size_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) std::abort();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    gunzipped result;
    std::vector<char> out(1 << 16);
    std::vector<unsigned char> extra(65536);
    for (bool first = true;; first = false) {
        if (!first && inflateReset(&zs) != Z_OK) std::abort();
        gz_header header{};
        header.extra = extra.data();
        header.extra_max = static_cast<uInt>(extra.size());
        if (inflateGetHeader(&zs, &header) != Z_OK) std::abort();
        int ret = Z_OK;
        while (ret != Z_STREAM_END && result.bytes.size() <= limit) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            result.bytes.append(out.data(), out.size() - zs.avail_out);
            // Damaged, or the data ends inside the member.
            if (ret != Z_STREAM_END && (ret != Z_OK || (zs.avail_in == 0 && zs.avail_out > 0))) break;
        }
        if (result.bytes.size() > limit) {
            result.status = gunzipped::too_long;
            break;
        }
        if (ret != Z_STREAM_END) break;
        const std::string_view rest(reinterpret_cast<const char*>(zs.next_in), zs.avail_in);
        const std::size_t zeros = std::min(rest.find_first_not_of('\0'), rest.size());
        if (zeros == 0 && rest.size() >= 2 && rest.starts_with("\x1f\x8b")) continue;
        const bool bgzf = header.done == 1 && bgzf_extra(extra, std::min<std::size_t>(header.extra_len, extra.size()));
        if (zeros == rest.size() && !(bgzf && zs.total_out != 0)) result.status = gunzipped::text;
        break;
    }
    inflateEnd(&zs);
    return result;
}

// A plan that reads is one a scan can enter at every shard: records within
// the run, the first header in one of the inputs (an empty shard may stand
// past the last), the entering code one of the residue codes or 0 and the
// next name number one that a name table can go on from.
inline void check_plan_ranges(const ts1_cli::shard_plan& plan, std::string_view text) {
    for (const ts1_cli::plan_shard& s : plan.shards) {
        const std::string where = "shard " + std::to_string(s.number) + " of " + quoted(text);
        FUZZ_CHECK(s.first >= 1 && s.records() >= 0 && s.last <= plan.records, where + ": records");
        FUZZ_CHECK(s.input < plan.inputs.size() || (s.input == plan.inputs.size() && s.records() == 0),
                   where + ": input " + std::to_string(s.input));
        FUZZ_CHECK(s.code_in >= 0 && s.code_in <= ts1::ncodes, where + ": code " + std::to_string(s.code_in));
        FUZZ_CHECK(s.next_generated >= 1 && s.next_generated <= ts1::io::generated_name_count + 1,
                   where + ": name number " + std::to_string(s.next_generated));
    }
}

// Runs a program and waits for it; true when it exits 0.
inline bool run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One record of the example's sequence file: its name field less the '>',
// and its residues.
struct example_record {
    std::string name, residues;
};

#ifdef MAKE_EXAMPLE_EXE
// Writes the bundled example run (Weights1, Weights2 and STDIN) into
// `folder` with make-example, and returns the records of its STDIN.
inline std::vector<example_record> make_example(const fs::path& folder) {
    FUZZ_CHECK(run_program({MAKE_EXAMPLE_EXE, folder.string()}), "make-example failed");
    const std::string text = test_support::read_file(folder / "STDIN");
    std::vector<example_record> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t blank = line.find(' ');
        FUZZ_CHECK(line.starts_with('>') && blank != std::string::npos, "example line " + fuzz::quoted(line));
        records.push_back({line.substr(1, blank - 1), line.substr(line.find_first_not_of(' ', blank))});
    }
    FUZZ_CHECK(!records.empty(), "the example has no records");
    return records;
}
#endif

// What a subcommand of ts1 did: its exit status and what it printed.
struct command_result {
    int status = 0;
    std::string out, err;
};

// Runs "ts1 NAME ARGS..." in-process, as the program's entry runs it, with
// its output and messages captured.
inline command_result run_subcommand(std::string_view name, const std::vector<std::string>& args) {
    for (const ts1_cli::subcommand& c : ts1_cli::subcommands()) {
        if (c.name != name) continue;
        std::vector<std::string_view> views(args.begin(), args.end());
        std::ostringstream out, err;
        command_result r;
        r.status = tools::run_tool(c.info, views, c.body, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    fail(__FILE__, __LINE__, "no such subcommand", std::string(name));
}

}  // namespace fuzz
