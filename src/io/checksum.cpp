/*
 * Hashes bytes fed in pieces and returns the result as text whose prefix names the algorithm. The
 * build picks XXH3 with 128 bits or SHA-256, so the same bytes give different text in the two
 * builds. Calls to update accumulate in the hidden state until finish formats the digest.
 */
#include "testingshift1/io/checksum.hpp"

#include <cstdio>
#include <new>

#ifdef TS1_HAVE_XXHASH
#define XXH_INLINE_ALL
#include <xxhash.h>
#else
#include "testingshift1/io/sha256.hpp"
#endif

namespace ts1::io {

#ifdef TS1_HAVE_XXHASH

// Owns the library's heap state; a copy would free it twice.
struct checksum::state {
    state() : s(XXH3_createState()) {
        if (s == nullptr) throw std::bad_alloc();
        XXH3_128bits_reset(s);
    }
    ~state() { XXH3_freeState(s); }
    state(const state&) = delete;
    state& operator=(const state&) = delete;
    XXH3_state_t* s;
};

void checksum::update(std::string_view bytes) { XXH3_128bits_update(state_->s, bytes.data(), bytes.size()); }

std::string checksum::finish() {
    const XXH128_hash_t h = XXH3_128bits_digest(state_->s);
    // Starts afresh, so later updates do not continue the finished sum.
    XXH3_128bits_reset(state_->s);
    char text[40];
    // Zero padding keeps the text at 32 digits, high half first.
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64));
    return std::string("xxh128:") + text;
}

#else

struct checksum::state {
    sha256 s;
};

void checksum::update(std::string_view bytes) { state_->s.update(bytes); }

std::string checksum::finish() { return "sha256:" + hex(state_->s.finish()); }

#endif

checksum::checksum() : state_(std::make_unique<state>()) {}
checksum::~checksum() = default;
checksum::checksum(checksum&&) noexcept = default;
checksum& checksum::operator=(checksum&&) noexcept = default;

std::string checksum_of(std::string_view bytes) {
    checksum c;
    c.update(bytes);
    return c.finish();
}

}  // namespace ts1::io
