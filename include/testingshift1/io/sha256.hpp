// SHA-256 of a stream of bytes, fed as it is written: the checksum that a
// shard, a manifest and the merge carry for each result file. It runs on the
// CPU's SHA instructions where there are any, so that hashing a file costs
// little beside writing it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ts1::io {

// A SHA-256 digest as 32 bytes.
using sha256_digest = std::array<unsigned char, 32>;

class sha256;
namespace detail {
// The ways of hashing, and a hash on a chosen one (common/sha256_variants.hpp).
enum class sha256_variant : unsigned char;
sha256 sha256_using(sha256_variant v);
// A way's compression: runs `count` whole 64-byte blocks, in order, into the
// eight words of the running state.
using sha256_compression = void (*)(std::uint32_t* state, const unsigned char* blocks, std::size_t count);
}  // namespace detail

class sha256 {
public:
    // A fresh hash, on the fastest way of hashing that this CPU runs.
    sha256();

    // Adds `bytes` to what is hashed. Any split of the same bytes into
    // calls gives the same digest.
    void update(std::string_view bytes);

    // The digest of everything added since the start or the last finish();
    // the object then starts afresh, on the same way of hashing.
    sha256_digest finish();

private:
    friend sha256 detail::sha256_using(detail::sha256_variant v);
    explicit sha256(detail::sha256_compression compress);
    void restart();

    detail::sha256_compression compress_;
    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> block_{};  // the start of a block not yet complete
    std::size_t held_ = 0;                   // bytes of it in block_
    std::uint64_t length_ = 0;               // bytes added, for the length at the end
};

// `d` as 64 lower-case hexadecimal digits, first byte first.
std::string hex(const sha256_digest& d);

// hex() of the digest of `bytes`, in one call.
std::string sha256_hex(std::string_view bytes);

}  // namespace ts1::io
