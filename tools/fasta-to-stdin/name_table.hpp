// The record names of the sequence file, unique per file: a name field less
// its ">".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "params.hpp"

namespace fasta_to_stdin {

using record_name = std::array<char, ts1::name_width - 1>;

// Generated names are "~" and base-62 digits (0-9, A-Z, a-z) in the other
// characters, from ~0001 up to ~zzzz.
inline constexpr int name_base = 62;
constexpr std::int64_t generated_names(std::size_t digits) {
    return digits == 0 ? 1 : name_base * generated_names(digits - 1);
}
inline constexpr std::int64_t generated_name_count = generated_names(std::tuple_size_v<record_name> - 1) - 1;

// The generated name number n, 1 <= n <= generated_name_count.
record_name generated_name(std::int64_t n);

class name_table {
public:
    // Returns the name of the next record, whose identifier (the first word
    // of its header) is `id`. That is `id` itself, blank-filled to a name's
    // length, when it has 1 to that many characters, all printable ASCII other
    // than the blank, and no earlier record took that name; otherwise the
    // next generated name that no earlier record took. Returns nothing when
    // a name must be generated and every generated name is taken.
    std::optional<record_name> assign(std::string_view id);

    // Number of names assigned so far.
    std::int64_t size() const { return static_cast<std::int64_t>(count_); }

private:
    bool insert(std::uint64_t key);  // false when already present
    void grow();

    // Open addressing with linear probing; a name packs into one key and
    // never packs to 0, which marks a free slot.
    std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(std::size_t{1} << 10, 0);
    int shift_ = 64 - 10;  // 64 - log2(slots_.size())
    std::size_t count_ = 0;
    std::int64_t next_generated_ = 1;
};

}  // namespace fasta_to_stdin
