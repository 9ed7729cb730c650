// Seeded generator of whole-run cases for the differential test: the two
// weight files, the sequence file, sometimes old content in the output files,
// sometimes arguments.  The same seed gives the same bytes on every machine
// (own random numbers, no library distributions).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace casegen {

struct Case {
    std::uint64_t seed = 0;
    std::string label;                                       // what the case exercises, for the log
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::string> dirs;                           // folders standing where a file is expected
    std::vector<std::string> args;                           // ignored by the programs
};

Case generate(std::uint64_t seed);

}  // namespace casegen
