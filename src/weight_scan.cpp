#include "weight_scan.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "parallel_for.hpp"
#include "weight_notation.hpp"

namespace ts1 {

void scan_part(std::string_view bytes, bool file_start, int commas, long store, std::vector<float>* out,
               part_result& r) {
    const char* const begin = bytes.data();
    const char* p = begin;
    const char* const end = p + bytes.size();
    bool first = file_start;
    for (;;) {
        for (; p < end; ++p) {
            const unsigned char k = class_of(*p);
            if (k < blank_byte) break;
            if (k == lf_byte) {
                ++r.lfs;
            } else if (k == comma_byte && (++commas > 1 || first)) {
                r.fault = part_result::empty;
                r.stop = static_cast<std::size_t>(p - begin);
                return;
            }
        }
        if (p == end) {
            r.commas = commas;
            break;
        }
        first = false;
        commas = 0;
        float v = 0;
        const char* const q = r.count < store ? weight_end(p, end, v) : number_end(p, end);
        if (q == nullptr) {
            r.fault = part_result::not_number;
            r.item = std::string_view(p, static_cast<std::size_t>(std::find_if_not(p, end, in_item) - p));
            r.stop = static_cast<std::size_t>(p - begin);
            return;
        }
        if (r.count < store) out->push_back(v);
        p = q;
        ++r.count;
        if (r.count == store) break;
    }
    r.stop = static_cast<std::size_t>(p - begin);
}

namespace {

constexpr std::size_t block_bytes = 64;  // bytes a set of masks describes, one bit each

// The byte classes of one block as bit masks, bit i for byte i.
struct block_masks {
    std::uint64_t sep = 0;    // blank, tab, carriage return, line feed, comma
    std::uint64_t lf = 0;     // line feed
    std::uint64_t comma = 0;  // comma
    std::uint64_t digit = 0;  // 0-9
    std::uint64_t sign = 0;   // + -
    std::uint64_t point = 0;  // .
    std::uint64_t expo = 0;   // e E d D
};

// The byte ranges of one class of the table, in rising order.
struct byte_ranges {
    std::array<std::pair<unsigned char, unsigned char>, 8> r{};  // first and last byte of each
    std::size_t n = 0;
};

constexpr byte_ranges ranges_of(unsigned char cls) {
    byte_ranges out;
    for (unsigned b = 0; b < 256; ++b) {
        if (byte_class[b] != cls) continue;
        const auto u = static_cast<unsigned char>(b);
        if (out.n > 0 && out.r[out.n - 1].second + 1u == b) {
            out.r[out.n - 1].second = u;
        } else {
            out.r[out.n++] = {u, u};  // a class of more than 8 ranges does not compile
        }
    }
    return out;
}

// The classes with 16-byte vectors, each tested by its ranges in the table,
// and a count of set bits without an instruction for it (the build's
// baseline has none).
struct sse2_lanes {
    // The bytes of v in [First, Last]: bytes below First wrap around to
    // large values, so one unsigned minimum tests the range.
    template <unsigned char First, unsigned char Last>
    static __m128i in_range(__m128i v) {
        if constexpr (First == Last) {
            return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(First)));
        } else {
            const __m128i from_first = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(First)));
            return _mm_cmpeq_epi8(_mm_min_epu8(from_first, _mm_set1_epi8(static_cast<char>(Last - First))), from_first);
        }
    }

    template <unsigned char Class>
    static __m128i members(__m128i v) {
        static constexpr byte_ranges ranges = ranges_of(Class);
        return [v]<std::size_t... I>(std::index_sequence<I...>) {
            return (_mm_setzero_si128() | ... | in_range<ranges.r[I].first, ranges.r[I].second>(v));
        }(std::make_index_sequence<ranges.n>{});
    }

    static block_masks classify(const char* p) {
        block_masks m;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
            const auto bits = [lane](__m128i x) {
                return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << (16 * lane);
            };
            const __m128i lf = members<lf_byte>(v);
            const __m128i comma = members<comma_byte>(v);
            m.sep |= bits(members<blank_byte>(v) | lf | comma);
            m.lf |= bits(lf);
            m.comma |= bits(comma);
            m.digit |= bits(members<digit_byte>(v));
            m.sign |= bits(members<sign_byte>(v));
            m.point |= bits(members<point_byte>(v));
            m.expo |= bits(members<exponent_byte>(v));
        }
        return m;
    }

    static int count(std::uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555u);
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
        return static_cast<int>((x * 0x0101010101010101u) >> 56);
    }
};

// A byte's classes looked up by its two halves (its high and low four
// bits): each half's table gives the sets that half allows, one bit per
// set, and the byte is in the sets both allow. Every set is a product of
// high halves and low halves, so a class is one set or a few (the blank has
// two: the space, and tab and carriage return).
struct nibble_tables {
    std::array<unsigned char, 16> by_high{};
    std::array<unsigned char, 16> by_low{};
    std::array<unsigned char, byte_classes> bits{};  // the sets of each class
};

constexpr nibble_tables make_nibble_tables() {
    nibble_tables t;
    unsigned next_bit = 0;
    for (unsigned char cls = digit_byte; cls < byte_classes; ++cls) {
        // The low halves of the class's bytes under each high half; high
        // halves with the same low halves make one set.
        std::array<unsigned, 16> lows{};
        for (unsigned b = 0; b < 256; ++b) {
            if (byte_class[b] == cls) lows[b >> 4] |= 1u << (b & 15);
        }
        for (unsigned h = 0; h < 16; ++h) {
            if (lows[h] == 0) continue;
            const unsigned low_set = lows[h];
            if (next_bit == 8) throw "more than 8 sets of bytes";  // stops the compilation
            const auto bit = static_cast<unsigned char>(1u << next_bit++);
            for (unsigned h2 = h; h2 < 16; ++h2) {
                if (lows[h2] != low_set) continue;
                t.by_high[h2] |= bit;
                lows[h2] = 0;
            }
            for (unsigned l = 0; l < 16; ++l) {
                if ((low_set >> l) & 1) t.by_low[l] |= bit;
            }
            t.bits[cls] |= bit;
        }
    }
    return t;
}

inline constexpr nibble_tables nibbles = make_nibble_tables();

// The same classes with 32-byte vectors and the half-byte tables, and the
// processor's count of set bits.
struct avx2_lanes {
    __attribute__((target("avx2"))) static __m256i table(const std::array<unsigned char, 16>& t) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
    }

    // The bytes whose sets meet `sets`, as bits from bit `shift` on: a lone
    // set's bit is shifted to the top of each byte, where the byte mask
    // reads it.
    template <unsigned char Sets>
    __attribute__((target("avx2"))) static std::uint64_t bits(__m256i classes, unsigned shift) {
        if constexpr (std::has_single_bit(Sets)) {
            constexpr int up = 7 - std::countr_zero(Sets);
            return mask(_mm256_slli_epi16(classes, up), shift);
        } else {
            const __m256i none =
                _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(Sets))),
                                  _mm256_setzero_si256());
            return (mask(none, 0) ^ 0xFFFFFFFFu) << shift;
        }
    }

    __attribute__((target("avx2"))) static block_masks classify(const char* p) {
        constexpr std::array<unsigned char, byte_classes> sets = nibbles.bits;
        const __m256i by_high = table(nibbles.by_high);
        const __m256i by_low = table(nibbles.by_low);
        const __m256i low_half = _mm256_set1_epi8(0x0F);
        block_masks m;
        for (unsigned half = 0; half < 2; ++half) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
            const __m256i classes =
                _mm256_and_si256(_mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half)),
                                 _mm256_shuffle_epi8(by_low, _mm256_and_si256(v, low_half)));
            const unsigned shift = 32 * half;
            m.sep |= bits<sets[blank_byte] | sets[lf_byte] | sets[comma_byte]>(classes, shift);
            m.lf |= bits<sets[lf_byte]>(classes, shift);
            m.comma |= bits<sets[comma_byte]>(classes, shift);
            m.digit |= bits<sets[digit_byte]>(classes, shift);
            m.sign |= bits<sets[sign_byte]>(classes, shift);
            m.point |= bits<sets[point_byte]>(classes, shift);
            m.expo |= bits<sets[exponent_byte]>(classes, shift);
        }
        return m;
    }

    __attribute__((target("popcnt"))) static int count(std::uint64_t x) { return __builtin_popcountll(x); }

private:
    // The top bits of the 32 bytes, placed at bit `shift`.
    __attribute__((target("avx2"))) static std::uint64_t mask(__m256i x, unsigned shift) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(x))) << shift;
    }
};

// a + b + carry; carry becomes the carry out of bit 63.
inline std::uint64_t add_carry(std::uint64_t a, std::uint64_t b, std::uint64_t& carry) {
    std::uint64_t sum = 0;
    const bool c1 = __builtin_add_overflow(a, b, &sum);
    const bool c2 = __builtin_add_overflow(sum, carry, &sum);
    carry = (c1 || c2) ? 1 : 0;
    return sum;
}

// What the masks of the blocks before carry into the next: the previous
// block's masks (their top bits stand before bit 0) and the carries of the
// three additions that follow items and separator runs across blocks.
struct block_carry {
    std::uint64_t sep = ~std::uint64_t{0};  // before a part: separators
    std::uint64_t digit = 0;
    std::uint64_t sign = 0;
    std::uint64_t expo = 0;
    std::uint64_t digit_or_point = 0;
    std::uint64_t bare_point = 0;  // points without a digit before them
    std::uint64_t point_seen = 0;  // the item running into the block holds a point
    std::uint64_t expo_seen = 0;   // the item running into the block holds an exponent letter
    std::uint64_t comma_seen = 0;  // the separator run running into the block holds a comma
};

// Bits of x moved up by n (1 or 2), the top n bits of the block before
// coming in at the bottom.
inline std::uint64_t after(std::uint64_t x, std::uint64_t before, unsigned n) {
    return (x << n) | (before >> (64 - n));
}

// Checks one block against the notation. Items are runs of bytes that are
// not separators; an item of digits, signs, points and exponent letters is a
// number exactly when
//   a sign stands at the item's start or right after the exponent letter,
//   and is followed by a digit, or by a point when it starts the item;
//   the exponent letter follows a digit or a point and is followed by a
//   digit or a sign; a point has a digit before or after it;
//   the item holds at most one point and one exponent letter, and after the
//   letter (and its sign) only digits.
// "At most one per item" uses an addition: adding the marks to the item
// bits clears each item from its first mark on, so a second mark survives
// as a set bit; the same holds for two commas in one separator run. Returns
// the block's item starts, or false, with c unchanged, when a byte of the
// block breaks a rule or is of another class.
inline bool clear_block(const block_masks& m, block_carry& c, std::uint64_t& starts) {
    const std::uint64_t item = ~m.sep;
    const std::uint64_t other = item & ~(m.digit | m.sign | m.point | m.expo);
    const std::uint64_t sep1 = after(m.sep, c.sep, 1);
    const std::uint64_t sep2 = after(m.sep, c.sep, 2);
    const std::uint64_t expo1 = after(m.expo, c.expo, 1);
    const std::uint64_t sign1 = after(m.sign, c.sign, 1);
    const std::uint64_t digit1 = after(m.digit, c.digit, 1);
    const std::uint64_t digit_or_point = m.digit | m.point;
    const std::uint64_t bare_point = m.point & ~digit1;
    std::uint64_t point_seen = c.point_seen;
    std::uint64_t expo_seen = c.expo_seen;
    std::uint64_t comma_seen = c.comma_seen;
    const std::uint64_t point_sum = add_carry(item, m.point, point_seen);
    const std::uint64_t expo_sum = add_carry(item, m.expo, expo_seen);
    const std::uint64_t comma_sum = add_carry(m.sep, m.comma, comma_seen);
    const std::uint64_t from_expo = item & ~expo_sum;
    const std::uint64_t bad = other | (m.sign & ~(sep1 | expo1)) | (sign1 & ~(m.digit | (m.point & sep2))) |
                              (m.expo & ~after(digit_or_point, c.digit_or_point, 1)) | (expo1 & ~(m.digit | m.sign)) |
                              (after(bare_point, c.bare_point, 1) & ~m.digit) | (m.point & point_sum) |
                              (m.expo & expo_sum) | (from_expo & ~(m.expo | (expo1 & m.sign) | m.digit)) |
                              (m.comma & comma_sum);
    if (bad != 0) return false;
    starts = item & sep1;
    c.sep = m.sep;
    c.digit = m.digit;
    c.sign = m.sign;
    c.expo = m.expo;
    c.digit_or_point = digit_or_point;
    c.bare_point = bare_point;
    c.point_seen = point_seen;
    c.expo_seen = expo_seen;
    c.comma_seen = comma_seen;
    return true;
}

// The block-by-block check of check_part, with the blocks that the masks
// cannot clear scanned item by item.
template <class Lanes>
class part_checker {
public:
    // Before the first value of the file no comma may stand: as if the
    // separator run there already held one.
    part_checker(std::string_view bytes, bool file_start, int commas, part_result& r)
        : bytes_(bytes), r_(r), file_start_(file_start), commas_(commas) {
        state_.carry.comma_seen = (file_start || commas > 0) ? 1 : 0;
    }

    void run() {
        const std::size_t size = bytes_.size();
        while (size - pos_ >= block_bytes) {
            if (!take_blocks() && !scan_from_block()) return;
        }
        // The last bytes, filled up with blanks: a separator after the last
        // item settles the rules that look at the byte after it.
        char last[block_bytes];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, bytes_.data() + pos_, size - pos_);
        if (!take(Lanes::classify(last), pos_, state_) && !scan_from_block()) return;
        r_.count = state_.values;
        r_.lfs = state_.lfs;
        r_.commas = (file_start_ && state_.values == 0) ? commas_ : static_cast<int>(state_.carry.comma_seen);
        r_.stop = size;
    }

private:
    // What the blocks taken so far leave: their carries and counts.
    struct taken {
        block_carry carry;
        std::size_t last_start = 0;  // start of the last item counted
        long values = 0;
        long lfs = 0;
    };

    // Takes the masks of the block at pos into s; false, with s unchanged,
    // when they do not clear it.
    static bool take(const block_masks& m, std::size_t pos, taken& s) {
        std::uint64_t starts = 0;
        if (!clear_block(m, s.carry, starts)) return false;
        s.values += Lanes::count(starts);
        s.lfs += Lanes::count(m.lf);
        if (starts != 0) s.last_start = pos + 63 - static_cast<std::size_t>(__builtin_clzll(starts));
        return true;
    }

    // Takes the whole blocks from pos_ on while the masks clear them, on a
    // local copy of the state that stays in registers. Returns false at a
    // block they do not clear.
    bool take_blocks() {
        const std::size_t size = bytes_.size();
        taken s = state_;
        std::size_t pos = pos_;
        bool cleared = true;
        for (; size - pos >= block_bytes; pos += block_bytes) {
            if (!take(Lanes::classify(bytes_.data() + pos), pos, s)) {
                cleared = false;
                break;
            }
        }
        state_ = s;
        pos_ = pos;
        return cleared;
    }

    // Scans item by item from the start of the item or separator run the
    // block at pos_ begins in, to the first item after the block. Returns
    // false when that found the part's fault (then in r_).
    __attribute__((noinline)) bool scan_from_block() {
        const std::size_t size = bytes_.size();
        std::size_t from = pos_;
        long values = state_.values;
        int commas = static_cast<int>(state_.carry.comma_seen);
        const bool after_item = (state_.carry.sep >> 63) == 0;
        if (after_item) {
            // The item the byte before the block belongs to, counted at its start.
            from = state_.last_start;
            values -= 1;
            commas = 0;
        }
        std::size_t to = std::min(pos_ + block_bytes, size);
        while (to < size && !item_starts_at(bytes_, to)) ++to;
        part_result sub;
        scan_part(bytes_.substr(from, to - from), false, commas, 0, nullptr, sub);
        state_.values = values + sub.count;
        state_.lfs += sub.lfs;
        if (sub.fault != part_result::none) {
            r_.fault = sub.fault;
            r_.item = std::move(sub.item);
            r_.count = state_.values;
            r_.lfs = state_.lfs;
            r_.stop = from + sub.stop;
            return false;
        }
        // Either the end of the part or the start of an item: the masks take
        // over with nothing carried but the separator before it.
        state_.carry = block_carry{};
        state_.carry.comma_seen = static_cast<std::uint64_t>(sub.commas > 0);
        pos_ = to;
        return true;
    }

    std::string_view bytes_;
    part_result& r_;
    bool file_start_;
    int commas_;
    taken state_;
    std::size_t pos_ = 0;  // start of the next block
};

// The check in each instruction set, everything but the item-by-item scan
// inlined into it.
__attribute__((flatten)) void check_sse2(std::string_view bytes, bool file_start, int commas, part_result& r) {
    part_checker<sse2_lanes>(bytes, file_start, commas, r).run();
}

__attribute__((target("avx2,popcnt"), flatten)) void check_avx2(std::string_view bytes, bool file_start, int commas,
                                                                part_result& r) {
    part_checker<avx2_lanes>(bytes, file_start, commas, r).run();
}

}  // namespace

instruction_set widest_instructions() {
    static const instruction_set best = __builtin_cpu_supports("avx2") ? instruction_set::avx2 : instruction_set::sse2;
    return best;
}

void check_part(std::string_view bytes, bool file_start, int commas, part_result& r, instruction_set use) {
    if (use == instruction_set::avx2) {
        check_avx2(bytes, file_start, commas, r);
    } else {
        check_sse2(bytes, file_start, commas, r);
    }
}

std::vector<std::string_view> split_parts(std::string_view region, int n) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (int i = 1; i < n; ++i) {
        std::size_t cut = region.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(n);
        if (cut <= from) continue;
        while (cut < region.size() && !item_starts_at(region, cut)) ++cut;
        if (cut >= region.size()) break;
        parts.push_back(region.substr(from, cut - from));
        from = cut;
    }
    parts.push_back(region.substr(from));
    return parts;
}

part_result check_region(std::string_view region, bool file_start, int commas, int threads, std::size_t least_part) {
    const std::vector<std::string_view> parts = split_parts(region, static_cast<int>(pieces_for(region.size(), least_part, threads)));
    std::vector<part_result> results(parts.size());
    parallel_for(parts.size(), threads, [&](std::size_t i) {
        check_part(parts[i], i == 0 && file_start, i == 0 ? commas : 0, results[i]);
    });
    part_result all;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        part_result& r = results[i];
        all.count += r.count;
        all.lfs += r.lfs;
        if (r.fault != part_result::none) {
            all.fault = r.fault;
            all.item = std::move(r.item);
            all.commas = r.commas;
            all.stop = static_cast<std::size_t>(parts[i].data() - region.data()) + r.stop;
            return all;
        }
        all.commas = r.commas;
    }
    all.stop = region.size();
    return all;
}

}  // namespace ts1
