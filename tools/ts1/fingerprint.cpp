/*
 * Packs the values of both weight vectors into one byte string and hashes it in one call.
 */
#include "fingerprint.hpp"

#include <bit>
#include <cstdint>

#include "testingshift1/io/sha256.hpp"

namespace ts1_cli {

namespace {

void add_values(std::string& bytes, const std::vector<float>& values) {
    for (const float v : values) {
        const auto u = std::bit_cast<std::uint32_t>(v);
        // Shifts make the order independent of the machine: 1.0, 0x3F800000, gives 00 00 80 3F.
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((u >> shift) & 0xFF);
    }
}

}  // namespace

std::string weights_fingerprint(const ts1::weights& wt) {
    std::string bytes;
    bytes.reserve((wt.w.size() + wt.w2.size()) * sizeof(float));
    add_values(bytes, wt.w);
    add_values(bytes, wt.w2);
    return ts1::io::sha256_hex(bytes);
}

}  // namespace ts1_cli
