/*
 * Formats scored records as rows of the two tables and as GFF3 features, appending to a buffer the
 * caller owns. The row functions build each line from the small field writers, which put down a
 * value but no separator, so tabs and line ends are the row's own task. Hits are stored as
 * positions; they are turned into 1-based window numbers, and from those into the centres shown
 * and the indexes of the shift lists. The heads are separate functions, to be called once before
 * the rows.
 */
#include "tables.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "testingshift1/io/names_map.hpp"

namespace ts1_cli::tables {

namespace {

using ts1::fields::end_line;
using ts1::fields::literal;

void tab(buffer& out) { literal(out, "\t"); }

// Appends s with every byte for which `escape` holds written as %XX.
template <typename Escape>
void percent_escaped(buffer& out, std::string_view s, Escape escape) {
    constexpr char hex[] = "0123456789ABCDEF";
    // Start of the stretch not yet copied. Kept bytes are copied a stretch at a time: for "a b"
    // with the blank escaped, the blank at 1 first copies "a", then "%20" is added and run becomes
    // 2, and the copy after the loop adds "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!escape(c)) continue;
        literal(out, s.substr(run, i - run));
        char* p = out.extend(3);
        p[0] = '%';
        p[1] = hex[c >> 4];
        p[2] = hex[c & 0xF];
        run = i + 1;
    }
    literal(out, s.substr(run));
}

bool seqid_keeps(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of its string, so a zero byte would count as kept
    // without the second test. '%' is not in the set and is itself escaped, as %25, so it cannot
    // be mistaken for the start of an escape.
    return std::strchr(".:^*$@!+_?|-", c) != nullptr && c != '\0';
}

// The hit list's index of the hit at `position`.
std::size_t hit_index(const ts1::hit_result& h, int position) {
    // The binary search needs hit_positions in ascending order. With hits at 12, 40 and 75,
    // position 40 gives index 1; a position that is no hit would give the index of the next larger
    // one.
    const std::vector<int>& p = h.hit_positions;
    return static_cast<std::size_t>(std::lower_bound(p.begin(), p.end(), position) - p.begin());
}

// The position of the repeat's third hit: the first gap confirmed by the second.
int repeat_end(const ts1::hit_result& h) { return h.hit_positions[hit_index(h, h.repeat.start) + 2]; }

constexpr std::string_view feature_source = "ts1";
constexpr std::string_view hit_type = "polypeptide_region";
constexpr std::string_view repeat_type = "repeat_region";

// GFF3 needs a seqid: a record without an identifier goes by its name.
std::string_view seqid_of(const ts1::record& rec, const record_info& info) {
    if (!info.identifier.empty()) return info.identifier;
    std::string_view name(rec.name_field.data(), rec.name_field.size());
    // For a name of nothing but '>' and blanks the search returns npos; min turns that into the
    // whole length, since remove_prefix must not go past the end.
    name.remove_prefix(std::min(name.size(), name.find_first_not_of("> ")));
    return name.substr(0, name.find(' '));
}

// Writes GFF3 columns 1 to 5 and the tab after them, so the caller goes on directly with the score
// column.
void feature(buffer& out, std::string_view seqid, std::string_view type, int start, int end) {
    gff_seqid(out, seqid);
    tab(out);
    literal(out, feature_source);
    tab(out);
    literal(out, type);
    tab(out);
    integer(out, start);
    tab(out);
    integer(out, end);
    tab(out);
}

}  // namespace

void text(buffer& out, std::string_view s) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ts1::io::shown_as_blank(static_cast<unsigned char>(s[i]))) continue;
        literal(out, s.substr(run, i - run));
        literal(out, " ");
        run = i + 1;
    }
    literal(out, s.substr(run));
}

void integer(buffer& out, std::int64_t v) {
    // Room enough for any 64-bit value: the longest, the smallest negative one, takes 20
    // characters. to_chars adds no terminating zero, so the length comes from the pointer it
    // returns.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    literal(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void score(buffer& out, float v) {
    char digits[32];
    // Without a precision argument to_chars gives the shortest text that reads back to the same
    // float: 0.1f becomes "0.1".
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    literal(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void gff_seqid(buffer& out, std::string_view s) {
    percent_escaped(out, s, [](unsigned char c) { return !seqid_keeps(c); });
}

void sequences_head(buffer& out) {
    // The names must stay in the order in which sequence_row writes its fields.
    literal(out,
            "sequence\tidentifier\tdescription\tlength\toriginal_length\thits\thit_sum\tresponding\trepeat_distance\t"
            "repeat_start\n");
}

void sequence_row(buffer& out, const ts1::scored_record& r, const record_info& info) {
    const ts1::hit_result& h = r.result.hits;
    integer(out, r.number);
    tab(out);
    text(out, info.identifier);
    tab(out);
    text(out, info.description);
    tab(out);
    integer(out, static_cast<std::int64_t>(r.rec.seq.size()));
    tab(out);
    integer(out, info.original_length);
    tab(out);
    integer(out, h.hit_count());
    tab(out);
    score(out, h.hit_sum);
    tab(out);
    literal(out, h.responds() ? "yes" : "no");
    tab(out);
    // Without a repeat both fields stay empty, but the tab between them is still written, so the
    // row keeps its ten columns.
    if (h.repeat.found) integer(out, h.repeat.distance);
    tab(out);
    if (h.repeat.found) integer(out, centre_of_window(window_of_hit(h.repeat.start)));
    end_line(out);
}

void hits_head(buffer& out) { literal(out, "sequence\tidentifier\tcentre\tscore\tupper_shift\tlower_shift\n"); }

void hit_rows(buffer& out, const ts1::scored_record& r, const record_info& info) {
    const ts1::hit_result& h = r.result.hits;
    const ts1::window_scores& w = r.result.windows;
    for (std::size_t j = 0; j < h.hit_positions.size(); ++j) {
        // Window numbers start at 1 and the shift lists at index 0, hence k - 1 below. hit_scores
        // runs parallel to hit_positions and is indexed by the hit, not by the window.
        const auto k = static_cast<std::size_t>(window_of_hit(h.hit_positions[j]));
        integer(out, r.number);
        tab(out);
        text(out, info.identifier);
        tab(out);
        integer(out, centre_of_window(static_cast<int>(k)));
        tab(out);
        score(out, h.hit_scores[j]);
        tab(out);
        integer(out, w.upper_shift[k - 1]);
        tab(out);
        integer(out, w.lower_shift[k - 1]);
        end_line(out);
    }
}

void gff3_head(buffer& out) { literal(out, "##gff-version 3\n"); }

void gff3_features(buffer& out, const ts1::scored_record& r, const record_info& info) {
    const ts1::hit_result& h = r.result.hits;
    const ts1::window_scores& w = r.result.windows;
    const std::string_view seqid = seqid_of(r.rec, info);
    for (std::size_t j = 0; j < h.hit_positions.size(); ++j) {
        const int k = window_of_hit(h.hit_positions[j]);
        const int lower = w.lower_shift[static_cast<std::size_t>(k - 1)];
        const int upper = w.upper_shift[static_cast<std::size_t>(k - 1)];
        // Slot 1 reads residue k + lower, slot 39 residue k + 38 + upper; the
        // position before the first residue is no residue.
        feature(out, seqid, hit_type, std::max(1, k + lower), k + ts1::nwin - 1 + upper);
        score(out, h.hit_scores[j]);
        literal(out, "\t.\t.\tcentre=");
        integer(out, centre_of_window(k));
        literal(out, ";lower_shift=");
        integer(out, lower);
        literal(out, ";upper_shift=");
        integer(out, upper);
        end_line(out);
    }
    // The repeat follows the record's hit features. With hits at 5, 40, 47 and 54 and a repeat
    // starting at 40, its index is 1, so the feature ends at the centre of hit 3, position 54.
    if (h.repeat.found) {
        feature(out, seqid, repeat_type, centre_of_window(window_of_hit(h.repeat.start)),
                centre_of_window(window_of_hit(repeat_end(h))));
        // A repeat has no score of its own, so the score column holds a dot like the strand and
        // phase.
        literal(out, ".\t.\t.\tdistance=");
        integer(out, h.repeat.distance);
        end_line(out);
    }
}

}  // namespace ts1_cli::tables
