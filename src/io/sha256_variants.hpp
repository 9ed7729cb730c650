// The ways the SHA-256 compression runs, for the tests that compare them
// and the benchmark that times them; a front end uses ts1::io::sha256, which
// takes the fastest one.
#pragma once

#include <vector>

#include "testingshift1/io/sha256.hpp"

namespace ts1::io::detail {

enum class sha256_variant : unsigned char {
    portable,  // plain C++, on any CPU
    sha_ni,    // the SHA instructions of x86-64 (with SSE4.1)
};

// The variant's name: "portable", "sha_ni".
const char* sha256_variant_name(sha256_variant v);

// The variants this build runs on this CPU, portable first, fastest last.
std::vector<sha256_variant> runnable_sha256_variants();

// A fresh hash on variant `v`. Throws std::invalid_argument when this build
// or this CPU does not run it.
sha256 sha256_using(sha256_variant v);

}  // namespace ts1::io::detail
