// The checksum a results manifest records for each file, computed while the
// file is written. It must cost next to nothing beside scoring: the files
// of a run are written one batch after another by whichever thread holds
// the writing turn, so their hashing adds to the run's one serial part.
// XXH3 with 128 bits ("xxh128:" and 32 hexadecimal digits, what
// `xxhsum -H2` prints) where the build has xxHash; SHA-256 ("sha256:" and 64
// digits) otherwise.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ts1::io {

class checksum {
public:
    checksum();
    ~checksum();
    checksum(checksum&&) noexcept;
    checksum& operator=(checksum&&) noexcept;

    void update(std::string_view bytes);
    // The checksum of everything added, with its algorithm's prefix; the
    // object then starts afresh.
    std::string finish();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The checksum of `bytes` in one call.
std::string checksum_of(std::string_view bytes);

}  // namespace ts1::io
