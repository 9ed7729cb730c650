// The five-character record names of the sequence file, unique per file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace fasta_to_stdin {

using record_name = std::array<char, 5>;

// Generated names are "~" and four base-62 digits (0-9, A-Z, a-z), from
// ~0001 up to ~zzzz.
inline constexpr std::int64_t generated_name_count = 62LL * 62 * 62 * 62 - 1;  // 14,776,335

// The generated name number n, 1 <= n <= generated_name_count.
record_name generated_name(std::int64_t n);

class name_table {
public:
    // Returns the name of the next record, whose identifier (the first word
    // of its header) is `id`. That is `id` itself, blank-filled to five
    // characters, when it has 1 to 5 characters, all printable ASCII other
    // than the blank, and no earlier record took that name; otherwise the
    // next generated name that no earlier record took. Returns nothing when
    // a name must be generated and every generated name is taken.
    std::optional<record_name> assign(std::string_view id);

    // Number of names assigned so far.
    std::int64_t size() const { return static_cast<std::int64_t>(count_); }

private:
    bool insert(std::uint64_t key);  // false when already present
    void grow();

    // Open addressing with linear probing; a name packs into 40 bits and
    // never packs to 0, which marks a free slot.
    std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(std::size_t{1} << 10, 0);
    int shift_ = 64 - 10;  // 64 - log2(slots_.size())
    std::size_t count_ = 0;
    std::int64_t next_generated_ = 1;
};

}  // namespace fasta_to_stdin
