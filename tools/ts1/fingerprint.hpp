// The weights' fingerprint: which network scored a shard, so that the merge
// joins only shards scored with the same weights.
#pragma once

#include <string>

#include "testingshift1/testingshift1.hpp"

namespace ts1_cli {

// The SHA-256 of the weight values the network is built from: the kept
// values of Weights1 and then those of Weights2, each as the four bytes of
// its IEEE single, least significant first; 64 lower-case hexadecimal
// digits. Values of the files that the network does not use are no part of it.
std::string weights_fingerprint(const ts1::weights& wt);

}  // namespace ts1_cli
