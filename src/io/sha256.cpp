#include "testingshift1/io/sha256.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sha256_variants.hpp"

#if defined(__x86_64__)
#define TS1_SHA256_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ts1::io {

namespace {

using detail::sha256_compression;

constexpr std::size_t block_size = 64;
// The block ends with the message length in bits, in 8 bytes.
constexpr std::size_t length_at = block_size - 8;

constexpr std::array<std::uint32_t, 8> initial_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The round constants; 16-byte aligned so that the SHA-NI path loads four
// at a time.
alignas(16) constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t load_big_endian(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void store_big_endian(std::uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// ---- The portable compression ----

std::uint32_t big_sigma0(std::uint32_t a) { return std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22); }
std::uint32_t big_sigma1(std::uint32_t e) { return std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25); }
std::uint32_t small_sigma0(std::uint32_t w) { return std::rotr(w, 7) ^ std::rotr(w, 18) ^ (w >> 3); }
std::uint32_t small_sigma1(std::uint32_t w) { return std::rotr(w, 17) ^ std::rotr(w, 19) ^ (w >> 10); }
std::uint32_t choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) { return g ^ (e & (f ^ g)); }
// In this form a ^ b is next round's b ^ c, and the compilers keep it.
std::uint32_t majority(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return b ^ ((a ^ b) & (b ^ c)); }

// One round, with the working variables named by their place in it. Only d
// and h get new values; the caller turns the names by one place for the next
// round instead of moving all eight values along. Left out of line (as g++
// leaves it), the references keep the eight values in memory: a third slower.
[[gnu::always_inline]] inline void compress_round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d,
                                                  std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                                                  std::uint32_t constant_plus_word) {
    const std::uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + constant_plus_word;
    d += t1;
    h = t1 + big_sigma0(a) + majority(a, b, c);
}

void compress_portable(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += block_size) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = load_big_endian(blocks + 4 * t);
        for (int t = 16; t < 64; ++t) w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];

        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; t += 8) {
            compress_round(a, b, c, d, e, f, g, h, round_constants[t] + w[t]);
            compress_round(h, a, b, c, d, e, f, g, round_constants[t + 1] + w[t + 1]);
            compress_round(g, h, a, b, c, d, e, f, round_constants[t + 2] + w[t + 2]);
            compress_round(f, g, h, a, b, c, d, e, round_constants[t + 3] + w[t + 3]);
            compress_round(e, f, g, h, a, b, c, d, round_constants[t + 4] + w[t + 4]);
            compress_round(d, e, f, g, h, a, b, c, round_constants[t + 5] + w[t + 5]);
            compress_round(c, d, e, f, g, h, a, b, round_constants[t + 6] + w[t + 6]);
            compress_round(b, c, d, e, f, g, h, a, round_constants[t + 7] + w[t + 7]);
        }
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
    }
}

// ---- The SHA-NI compression ----

#ifdef TS1_SHA256_SHA_NI
#define TS1_SHA_NI_FUNCTION __attribute__((target("sha,sse4.1")))

// SHA is CPUID leaf 7 EBX bit 29; the byte shuffle and the blend need SSSE3
// and SSE4.1 (leaf 1 ECX). Read from CPUID itself because not every
// compiler this builds with knows "sha" in __builtin_cpu_supports.
bool cpu_runs_sha_ni() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool sse = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return sse && (ebx & bit_SHA) != 0;
}

// The next four words of the message schedule from the sixteen before them,
// held as w[t-16..t-13], w[t-12..t-9], w[t-8..t-5], w[t-4..t-1].
TS1_SHA_NI_FUNCTION inline __m128i next_words(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
    const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4));
    return _mm_sha256msg2_epu32(sum, w4);
}

// Four rounds on the state as the instruction holds it, A B E F in one
// register and C D G H in the other; `words` are the block's words t..t+3.
TS1_SHA_NI_FUNCTION inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i words, int t) {
    __m128i k = _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(round_constants + t)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
    // The instruction takes its two words from the low half; after two rounds
    // the two halves of the state have swapped roles.
    k = _mm_shuffle_epi32(k, 0x0e);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
}

TS1_SHA_NI_FUNCTION void compress_sha_ni(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
    // The block's words are big-endian.
    const __m128i swap_bytes = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // From A B C D / E F G H in memory to A B E F / C D G H in registers
    // (the highest lane first).
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (; count > 0; --count, blocks += block_size) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        const auto* in = reinterpret_cast<const __m128i*>(blocks);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in), swap_bytes);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), swap_bytes);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), swap_bytes);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), swap_bytes);
        four_rounds(abef, cdgh, w0, 0);
        four_rounds(abef, cdgh, w1, 4);
        four_rounds(abef, cdgh, w2, 8);
        four_rounds(abef, cdgh, w3, 12);
        // The four registers hold the last sixteen words; each new group of
        // four takes the place of the oldest.
        for (int t = 16; t < 64; t += 16) {
            w0 = next_words(w0, w1, w2, w3);
            four_rounds(abef, cdgh, w0, t);
            w1 = next_words(w1, w2, w3, w0);
            four_rounds(abef, cdgh, w1, t + 4);
            w2 = next_words(w2, w3, w0, w1);
            four_rounds(abef, cdgh, w2, t + 8);
            w3 = next_words(w3, w0, w1, w2);
            four_rounds(abef, cdgh, w3, t + 12);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    // Back to A B C D / E F G H.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

bool runs(detail::sha256_variant v) {
    if (v == detail::sha256_variant::portable) return true;
#ifdef TS1_SHA256_SHA_NI
    if (v == detail::sha256_variant::sha_ni) {
        // In a virtual machine each CPUID leaves the guest: asked once.
        static const bool available = cpu_runs_sha_ni();
        return available;
    }
#endif
    return false;
}

// The compression of variant `v`, which must be runnable.
sha256_compression compression_of(detail::sha256_variant v) {
#ifdef TS1_SHA256_SHA_NI
    if (v == detail::sha256_variant::sha_ni) return &compress_sha_ni;
#endif
    (void)v;
    return &compress_portable;
}

// The compression of the fastest runnable variant, chosen on first use.
sha256_compression fastest_compression() {
    static const sha256_compression fastest = compression_of(detail::runnable_sha256_variants().back());
    return fastest;
}

}  // namespace

namespace detail {

const char* sha256_variant_name(sha256_variant v) {
    switch (v) {
        case sha256_variant::portable:
            return "portable";
        case sha256_variant::sha_ni:
            return "sha_ni";
    }
    return "unknown";
}

std::vector<sha256_variant> runnable_sha256_variants() {
    std::vector<sha256_variant> out;
    for (const sha256_variant v : {sha256_variant::portable, sha256_variant::sha_ni}) {
        if (runs(v)) out.push_back(v);
    }
    return out;
}

sha256 sha256_using(sha256_variant v) {
    if (!runs(v)) {
        throw std::invalid_argument(std::string("SHA-256 variant ") + sha256_variant_name(v) +
                                    " does not run on this CPU or in this build");
    }
    return sha256(compression_of(v));
}

}  // namespace detail

sha256::sha256() : sha256(fastest_compression()) {}

sha256::sha256(sha256_compression compress) : compress_(compress) { restart(); }

void sha256::restart() {
    state_ = initial_state;
    held_ = 0;
    length_ = 0;
}

void sha256::update(std::string_view bytes) {
    if (bytes.empty()) return;  // and data() may be null
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    length_ += n;

    if (held_ > 0) {
        const std::size_t take = std::min(n, block_size - held_);
        std::memcpy(block_.data() + held_, p, take);
        held_ += take;
        p += take;
        n -= take;
        if (held_ < block_size) return;
        compress_(state_.data(), block_.data(), 1);
        held_ = 0;
    }
    // Whole blocks straight from the caller's bytes, in one call, so that the
    // SHA-NI path keeps the state in registers across them.
    const std::size_t whole = n / block_size;
    if (whole > 0) compress_(state_.data(), p, whole);
    p += whole * block_size;
    n -= whole * block_size;
    if (n > 0) std::memcpy(block_.data(), p, n);
    held_ = n;
}

sha256_digest sha256::finish() {
    // The padding: a one bit, zeros, and the length in bits in the last 8
    // bytes of a block; a second block when the length does not fit.
    const std::uint64_t bits = length_ * 8;
    block_[held_++] = 0x80;
    if (held_ > length_at) {
        std::memset(block_.data() + held_, 0, block_size - held_);
        compress_(state_.data(), block_.data(), 1);
        held_ = 0;
    }
    std::memset(block_.data() + held_, 0, length_at - held_);
    store_big_endian(static_cast<std::uint32_t>(bits >> 32), block_.data() + length_at);
    store_big_endian(static_cast<std::uint32_t>(bits), block_.data() + length_at + 4);
    compress_(state_.data(), block_.data(), 1);

    sha256_digest d;
    for (std::size_t i = 0; i < state_.size(); ++i) store_big_endian(state_[i], d.data() + 4 * i);
    restart();
    return d;
}

std::string hex(const sha256_digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(2 * d.size(), '0');
    for (std::size_t i = 0; i < d.size(); ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 0x0f];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    sha256 h;
    h.update(bytes);
    return hex(h.finish());
}

}  // namespace ts1::io
