// The record names of the sequence file, unique per file: a name field less
// its ">".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "testingshift1/params.hpp"

namespace ts1::io {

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

// The name an identifier gives itself, blank-filled, when it can be one:
// 1 to a name's length of printable ASCII characters other than the blank.
std::optional<record_name> derived_name(std::string_view id);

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
    std::int64_t size() const { return assigned_; }

    // What a table needs to continue another one part-way: the next
    // generated name it would try, and the names it holds. A table that
    // starts generating at that number and takes the earlier names that the
    // later identifiers and generated names meet assigns what the other
    // table would.
    std::int64_t next_generated() const { return next_generated_; }
    bool taken(const record_name& name) const;
    void take(const record_name& name);
    void start_generating_at(std::int64_t n) { next_generated_ = n; }

private:
    bool insert(std::uint64_t key);  // false when already present
    bool contains(std::uint64_t key) const;
    bool generated_before(const record_name& name) const;
    void grow();

    // The identifiers taken as names, by open addressing with linear
    // probing; a name packs into one key and never packs to 0, which marks
    // a free slot. Generated names are not stored: every generated name
    // before next_generated_ is taken, by the generator or by an identifier
    // (then it is in the table too), so a run of generated names costs no
    // memory.
    std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(std::size_t{1} << 10, 0);
    int shift_ = 64 - 10;    // 64 - log2(slots_.size())
    std::size_t count_ = 0;  // names in the table
    std::int64_t assigned_ = 0;
    std::int64_t next_generated_ = 1;
};

}  // namespace ts1::io
