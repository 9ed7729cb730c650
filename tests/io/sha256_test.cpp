// SHA-256: the published test messages on every variant the CPU runs, any
// split of the input into updates, the SHA-NI path against the portable one
// on random input, and files hashed as the system's sha256sum hashes them.
#include "testingshift1/io/sha256.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/sha256_variants.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ts1::io::detail::sha256_variant;

std::string digest_by(sha256_variant v, std::string_view bytes) {
    ts1::io::sha256 h = ts1::io::detail::sha256_using(v);
    h.update(bytes);
    return ts1::io::hex(h.finish());
}

// `bytes` fed in pieces of random lengths, empty pieces among them.
std::string digest_in_pieces(sha256_variant v, std::string_view bytes, std::mt19937_64& rng) {
    ts1::io::sha256 h = ts1::io::detail::sha256_using(v);
    std::uniform_int_distribution<std::size_t> piece(0, 150);
    while (!bytes.empty()) {
        const std::size_t n = std::min(piece(rng), bytes.size());
        h.update(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return ts1::io::hex(h.finish());
}

std::string random_bytes(std::size_t n, std::mt19937_64& rng) {
    std::string s(n, '\0');
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& c : s) c = static_cast<char>(byte(rng));
    return s;
}

struct known_digest {
    const char* label;
    std::string message;
    const char* digest;
};

// The published SHA-256 test messages: no block of message, one, a length
// that needs a second block for the padding, two blocks, and many.
const std::vector<known_digest>& known_digests() {
    static const std::vector<known_digest> cases = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return cases;
}

TEST(Sha256, KnownDigestsOnEveryVariant) {
    for (const sha256_variant v : ts1::io::detail::runnable_sha256_variants()) {
        for (const known_digest& c : known_digests()) {
            SCOPED_TRACE(std::string(ts1::io::detail::sha256_variant_name(v)) + ", " + c.label);
            EXPECT_EQ(digest_by(v, c.message), c.digest);
            // One byte a call: every byte passes through the partial block.
            ts1::io::sha256 h = ts1::io::detail::sha256_using(v);
            for (const char ch : c.message) h.update(std::string_view(&ch, 1));
            EXPECT_EQ(ts1::io::hex(h.finish()), c.digest);
        }
    }
    // The default path and the one-call form.
    for (const known_digest& c : known_digests()) EXPECT_EQ(ts1::io::sha256_hex(c.message), c.digest) << c.label;
}

TEST(Sha256, FinishStartsAfresh) {
    ts1::io::sha256 h;
    h.update("some bytes of a first file");
    (void)h.finish();
    h.update("abc");
    EXPECT_EQ(ts1::io::hex(h.finish()), known_digests()[1].digest);
    EXPECT_EQ(ts1::io::hex(h.finish()), known_digests()[0].digest);
}

TEST(Sha256, HexWritesEveryNibbleInLowerCase) {
    ts1::io::sha256_digest d{};
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i < 16 ? i * 0x11 : 0xf0 - i);
    EXPECT_EQ(ts1::io::hex(d), "00112233445566778899aabbccddeeffe0dfdedddcdbdad9d8d7d6d5d4d3d2d1");
}

// Lengths on both sides of every edge of the padding and of the blocks
// that an update takes straight from the caller's bytes.
std::vector<std::size_t> edge_lengths() {
    std::vector<std::size_t> lengths;
    for (const std::size_t blocks : {0, 1, 2, 3, 7}) {
        for (const std::size_t within : {0, 1, 54, 55, 56, 57, 63}) lengths.push_back(64 * blocks + within);
    }
    return lengths;
}

TEST(Sha256, AnySplitGivesTheSameDigest) {
    std::mt19937_64 rng(20240611);
    for (const sha256_variant v : ts1::io::detail::runnable_sha256_variants()) {
        for (const std::size_t n : edge_lengths()) {
            const std::string bytes = random_bytes(n, rng);
            const std::string whole = digest_by(v, bytes);
            for (int round = 0; round < 8; ++round) {
                EXPECT_EQ(digest_in_pieces(v, bytes, rng), whole)
                    << ts1::io::detail::sha256_variant_name(v) << ", " << n << " bytes";
            }
        }
    }
}

TEST(Sha256, ShaNiAgreesWithPortable) {
    const auto runnable = ts1::io::detail::runnable_sha256_variants();
    if (runnable.back() != sha256_variant::sha_ni) GTEST_SKIP() << "this CPU or build runs no SHA instructions";
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::size_t> length(0, 5000);
    for (int round = 0; round < 300; ++round) {
        // Now and then a long input, where many blocks go through one call.
        const std::size_t n = round % 50 == 0 ? 1000000 + length(rng) : length(rng);
        const std::string bytes = random_bytes(n, rng);
        EXPECT_EQ(digest_in_pieces(sha256_variant::sha_ni, bytes, rng), digest_by(sha256_variant::portable, bytes))
            << n << " bytes";
    }
}

// The path of `program` on PATH, or empty.
fs::path on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path p = fs::path(dir.empty() ? "." : dir) / program;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// The first field of what `command` prints on its first line.
std::string first_word_of(const std::string& command) {
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return "popen failed";
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    const int status = ::pclose(out);
    if (!got || status != 0) return "failed: " + command;
    std::string s(line);
    return s.substr(0, s.find(' '));
}

TEST(Sha256, AgreesWithSha256sumOnFiles) {
    const fs::path sha256sum = on_path("sha256sum");
    if (sha256sum.empty()) GTEST_SKIP() << "sha256sum is not on PATH";
    test_support::scratch_dir dir;
    std::mt19937_64 rng(3);
    const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 3 * 1024 * 1024 + 17};
    for (const std::size_t n : sizes) {
        const std::string bytes = random_bytes(n, rng);
        const fs::path file = dir / ("file-" + std::to_string(n));
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string expected = first_word_of(sha256sum.string() + " -b '" + file.string() + "'");
        EXPECT_EQ(ts1::io::sha256_hex(bytes), expected) << n << " bytes";
        for (const sha256_variant v : ts1::io::detail::runnable_sha256_variants())
            EXPECT_EQ(digest_in_pieces(v, bytes, rng), expected)
                << ts1::io::detail::sha256_variant_name(v) << ", " << n;
    }
}

}  // namespace
