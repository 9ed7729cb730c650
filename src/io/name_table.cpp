/*
 * Gives out fixed-width record names that do not repeat within one table. assign first tries the
 * id itself, padded with spaces, and falls back to '~' and a base-62 number when the id does not
 * fit or is taken. Taken and derived names are kept as packed keys in a hash table with linear
 * probing; generated ones are not stored, since the counter next_generated_ tells which numbers
 * were passed.
 */
#include "testingshift1/io/name_table.hpp"

#include <cstring>

namespace ts1::io {

namespace {

constexpr char digits62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof digits62 - 1 == name_base);

// A name packs into the low bytes of a key; its first character, printable,
// keeps the key from 0.
static_assert(sizeof(record_name) < sizeof(std::uint64_t));
std::uint64_t pack(const record_name& name) {
    std::uint64_t key = 0;
    for (char c : name) key = (key << 8) | static_cast<unsigned char>(c);
    return key;
}

// Fibonacci hashing: the top bits of the product spread the packed bytes
// over the table.
std::size_t slot_of(std::uint64_t key, int shift) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);
}

bool derivable(std::string_view id) {
    if (id.empty() || id.size() > record_name{}.size()) return false;
    for (char c : id) {
        // Bytes from 0x80 up fail whether char is signed (below ' ') or unsigned (above '~').
        // Refusing the space means that padding cannot make two ids alike.
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

}  // namespace

record_name generated_name(std::int64_t n) {
    record_name name;
    name[0] = '~';
    // Filled from the right: 1 ends in "01", 62 in "10". A negative n would index outside
    // digits62.
    for (std::size_t i = name.size() - 1; i >= 1; --i) {
        name[i] = digits62[n % name_base];
        n /= name_base;
    }
    return name;
}

// The probe ends at an empty slot, and insert keeps at least half of them empty. The mask needs a
// power of two as size.
bool name_table::contains(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(key, shift_);; i = (i + 1) & mask) {
        if (slots_[i] == key) return true;
        if (slots_[i] == 0) return false;
    }
}

bool name_table::generated_before(const record_name& name) const {
    if (name[0] != '~') return false;
    std::int64_t n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
        const char* digit = std::strchr(digits62, name[i]);
        // strchr also finds the string's closing zero, which would count as digit 62.
        if (name[i] == '\0' || digit == nullptr) return false;
        n = n * name_base + (digit - digits62);
    }
    return n >= 1 && n < next_generated_;
}

bool name_table::insert(std::uint64_t key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(key, shift_);; i = (i + 1) & mask) {
        if (slots_[i] == key) return false;
        if (slots_[i] == 0) {
            slots_[i] = key;
            if (++count_ * 2 > slots_.size()) grow();
            return true;
        }
    }
}

void name_table::grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    // A doubled table needs one more index bit, so every key gets a new slot.
    --shift_;
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t key : old) {
        if (key == 0) continue;
        std::size_t i = slot_of(key, shift_);
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = key;
    }
}

bool name_table::taken(const record_name& name) const { return generated_before(name) || contains(pack(name)); }

void name_table::take(const record_name& name) { insert(pack(name)); }

std::optional<record_name> derived_name(std::string_view id) {
    if (!derivable(id)) return std::nullopt;
    record_name name;
    name.fill(' ');
    id.copy(name.data(), id.size());
    return name;
}

std::optional<record_name> name_table::assign(std::string_view id) {
    if (const auto name = derived_name(id)) {
        // An id may spell a generated name, which the hash table does not hold.
        if (!generated_before(*name) && insert(pack(*name))) {
            ++assigned_;
            return name;
        }
    }
    while (next_generated_ <= generated_name_count) {
        // The number is used up even when its name turns out to be taken.
        const record_name name = generated_name(next_generated_++);
        if (!contains(pack(name))) {
            ++assigned_;
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace ts1::io
