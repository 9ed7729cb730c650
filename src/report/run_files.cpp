/*
 * Reads the text files of a run back: the scan table, the result report, the profile and the names
 * map. Each reader takes lines from a line_reader, checks their fixed columns through the columns
 * class, and also checks lines against each other, such as running totals, ascending positions and
 * repeats that must follow from the listed hits. The first mismatch ends the reading with an error
 * that names the columns or the line, so a reader returns a result only if its whole input fits
 * the layout. The code counts on line_reader::fail not returning, since it goes on to use values
 * that would then be missing.
 */
#include "testingshift1/report/run_files.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "testingshift1/io/names_map.hpp"
#include "testingshift1/report/field_parse.hpp"

namespace ts1::report {

namespace {

// The columns of one line, 1-based and inclusive as the layouts give them.
class columns {
public:
    // Holds only a reference and a view. One object serves one line, and none is used after the
    // next line has been read.
    columns(const line_reader& in, std::string_view line) : in_(in), line_(line) {}

    // Must come before the other checks of a line: they take their columns by position and rely on
    // the line being long enough.
    void expect_length(std::size_t n, const char* what) const {
        if (line_.size() == n) return;
        std::string msg = std::string(what) + " has " + std::to_string(n) + " characters, this line has " +
                          std::to_string(line_.size());
        // A file with Windows line ends would be one character too long on every line; this names
        // the cause.
        if (!line_.empty() && line_.back() == '\r') msg += " (it ends with a carriage return)";
        in_.fail(msg);
    }

    std::string_view text(int from, int to) const {
        // Columns 2-8 become offset 1 and length 7.
        return line_.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
    }

    // The end column follows from the length of the expected text, so blanks in the literal count
    // as columns.
    void literal(int from, std::string_view expected) const {
        const std::string_view got = text(from, from + static_cast<int>(expected.size()) - 1);
        if (got != expected) {
            in_.fail(span(from, from + static_cast<int>(expected.size()) - 1) + ": expected " + ts1::quoted(expected) +
                     ", found " + ts1::quoted(got));
        }
    }

    // Asterisks give nullopt and are left to the caller, because in some fields they are a legal
    // sign of a number too wide; malformed text is an error at once.
    std::optional<std::int64_t> integer_or_asterisks(int from, int to, const char* what) const {
        const parsed_field f = parse_int_field(text(from, to));
        if (f.status == field_status::malformed) {
            in_.fail(span(from, to) + " (" + what + "): " + ts1::quoted(text(from, to)) + " is not an integer field");
        }
        if (f.status == field_status::asterisks) return std::nullopt;
        return f.value;
    }

    // For fields where asterisks are not acceptable. lo and hi both belong to the allowed range.
    std::int64_t integer(int from, int to, const char* what, std::int64_t lo, std::int64_t hi) const {
        const auto v = integer_or_asterisks(from, to, what);
        if (!v) in_.fail(span(from, to) + " (" + what + "): unexpected asterisks");
        return in_range(*v, from, to, what, lo, hi, 0);
    }

    std::optional<std::int64_t> fixed_or_asterisks(int from, int to, int decimals, const char* what) const {
        const parsed_field f = parse_fixed_field(text(from, to), decimals);
        if (f.status == field_status::malformed) {
            in_.fail(span(from, to) + " (" + what + "): " + ts1::quoted(text(from, to)) +
                     " is not a fixed-point field with " + std::to_string(decimals) +
                     (decimals == 1 ? " decimal" : " decimals"));
        }
        if (f.status == field_status::asterisks) return std::nullopt;
        return f.value;
    }

    // The limits are in units of the last decimal, like the value: with 2 decimals, 0.41 is 41 and
    // a limit of 1.00 has to be given as 100.
    std::int64_t fixed(int from, int to, int decimals, const char* what, std::int64_t lo, std::int64_t hi) const {
        const auto v = fixed_or_asterisks(from, to, decimals, what);
        if (!v) in_.fail(span(from, to) + " (" + what + "): unexpected asterisks");
        return in_range(*v, from, to, what, lo, hi, decimals);
    }

    // decimals affects the message only: 125 with 2 decimals is shown as 1.25. The value is
    // returned unchanged, so the callers can pass it on directly.
    std::int64_t in_range(std::int64_t v, int from, int to, const char* what, std::int64_t lo, std::int64_t hi,
                          int decimals) const {
        if (v < lo || v > hi) {
            const auto show = [decimals](std::int64_t x) {
                return decimals == 0 ? std::to_string(x) : decimal_text(x, decimals);
            };
            in_.fail(span(from, to) + " (" + what + "): " + show(v) + " is outside " + show(lo) + ".." + show(hi));
        }
        return v;
    }

    static std::string span(int from, int to) {
        if (from == to) return "column " + std::to_string(from);
        return "columns " + std::to_string(from) + "-" + std::to_string(to);
    }

private:
    const line_reader& in_;
    std::string_view line_;
};

// As an upper limit this never refuses a value, so the width of the field is the real bound.
constexpr std::int64_t no_limit = INT64_MAX;
constexpr int most_residues = ts1::max_residues;
const std::string dash_line(ts1::fields::dash_width, '-');

// The residue lines make up nearly all of a profile: this takes the common
// ones, "X0.41   0   1", without the general field readers. Anything else
// goes to those, which also say what is wrong.
bool quick_residue_line(std::string_view line, std::uint8_t& score, bool& shifted) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, which makes the fixed indexes after it valid.
    if (line.size() != ts1::profile_line_width || line[0] == ' ' || !digit(line[1]) || line[2] != '.' ||
        !digit(line[3]) || !digit(line[4])) {
        return false;
    }
    // For "X0.41   0   1" this is 0 * 100 + 4 * 10 + 1 = 41. The lower shift is "   0" and the
    // upper "   1", so shifted becomes true.
    const int v = (line[1] - '0') * 100 + (line[3] - '0') * 10 + (line[4] - '0');
    const std::string_view lower = line.substr(5, 4), upper = line.substr(9, 4);
    // A value out of range also returns false, with score and shifted untouched; the general
    // reader then meets the same line and reports the column at fault.
    if (v > most_profile_score || (lower != "   0" && lower != "  -1") || (upper != "   0" && upper != "   1"))
        return false;
    score = static_cast<std::uint8_t>(v);
    // The last character decides, since the only texts let through are "   0", "  -1" and "   1".
    shifted = lower[3] != '0' || upper[3] != '0';
    return true;
}

// For places where the layout demands another line, so that the end of the file is an error there.
// Where a file may end, the readers call next themselves.
bool read_line(line_reader& in, std::string_view& line, const char* what) {
    if (in.next(line)) return true;
    throw ts1::error(in.name(), in.line_number(), std::string("the file ends where ") + what + " should follow");
}

}  // namespace

// An empty file gives an empty list. Each line carries the totals up to and including its own
// sequence, so nz and nrep keep those of the line before for comparison.
std::vector<scan_line> read_scan_table(line_reader& in) {
    std::vector<scan_line> lines;
    std::string_view line;
    std::int64_t nz = 0, nrep = 0;
    while (in.next(line)) {
        const columns c(in, line);
        c.expect_length(ts1::scan_line_width, "a scan table line");
        // Sequences are numbered from 1 without gaps, so the count of lines read so far gives the
        // number expected here.
        const auto number = static_cast<std::int64_t>(lines.size()) + 1;
        c.literal(1, " ");
        if (c.integer(2, 8, "sequence number", 1, no_limit) != number) {
            in.fail("columns 2-8 (sequence number): expected " + std::to_string(number) + ", found " +
                    ts1::quoted(c.text(2, 8)));
        }
        c.literal(9, " ");
        scan_line s;
        s.name = std::string(c.text(10, 15));
        s.length = static_cast<int>(c.integer(16, 22, "length", 0, most_residues));
        // The length has to be read first, because the number of windows it allows is the limit
        // for the hits.
        s.hits = static_cast<int>(c.integer(23, 29, "hits", 0, windows_of(s.length)));
        s.sum_milli = c.fixed(30, 38, ts1::scan_sum_decimals, "hit sum", 0, no_limit);
        s.nrep = c.integer(39, 45, "sequences with a repeat", 0, no_limit);
        s.nz = c.integer(46, 52, "responding sequences", 0, no_limit);
        if (s.hits == 0 && s.sum_milli != 0) in.fail("columns 30-38 (hit sum): not 0.000 for a sequence without hits");
        // The totals count this sequence already: responding means mresp hits
        // or more, and a repeat needs repeat_hits hits.
        const std::int64_t want_nz = nz + (s.hits >= ts1::mresp ? 1 : 0);
        // The responding total is fully determined by the hits: after 4, a sequence with at least
        // mresp hits must show 5 and any other must show 4.
        if (s.nz != want_nz) {
            in.fail("columns 46-52 (responding sequences): expected " + std::to_string(want_nz) + " after " +
                    std::to_string(nz) + " on the line before and " + std::to_string(s.hits) + " hits here, found " +
                    std::to_string(s.nz));
        }
        // The table does not say which sequences have a repeat, so this total may stay or grow by
        // one, and growing needs enough hits. A drop or a larger step is refused.
        if (s.nrep != nrep && (s.nrep != nrep + 1 || s.hits < ts1::repeat_hits)) {
            in.fail("columns 39-45 (sequences with a repeat): " + std::to_string(s.nrep) + " cannot follow " +
                    std::to_string(nrep) + " on the line before for a sequence of " + std::to_string(s.hits) + " hits");
        }
        nz = s.nz;
        nrep = s.nrep;
        lines.push_back(std::move(s));
    }
    return lines;
}

// Reads blocks until the dash line that opens the run summary, then the summary itself, after
// which the file must end. A block is a sequence line, a header, the positions, the scores,
// possibly a blank and a repeat line, and a closing dash line.
report read_report(line_reader& in) {
    report rep;
    std::string_view line;
    for (;;) {
        read_line(in, line, "a sequence block or the run summary");
        // Each block consumes its own closing dash line below, so a dash line at this place can
        // only begin the summary.
        if (line == dash_line) break;
        const columns c(in, line);
        if (!line.starts_with("  # Sequence= ")) {
            in.fail("expected a sequence line (\"  # Sequence= ...\") or the run summary's dash line, found " +
                    ts1::quoted(line.substr(0, 40)));
        }
        c.expect_length(ts1::sequence_line_width, "a sequence line");
        report_block b;
        b.line = in.line_number();
        // A number too wide for its 4 columns is printed as asterisks; b.number is then left as it
        // was made.
        if (const auto num = c.integer_or_asterisks(15, 18, "sequence number")) {
            b.number = static_cast<int>(
                c.in_range(*num, 15, 18, "sequence number", 1, largest_integer(ts1::block_number_width), 0));
        }
        c.literal(19, " ( ");
        c.literal(22, "  ");  // the name field stands right-aligned in 8 columns
        // The name is kept with its blanks, as the 6 characters stand in the file.
        b.name = std::string(c.text(24, 29));
        c.literal(30, " ) ");
        c.literal(33, "     ");
        c.literal(38, " Length= ");
        b.length = static_cast<int>(c.integer(47, 50, "length", 0, most_residues));
        c.literal(51, "     ");
        c.literal(56, " Number of NN responds= ");
        b.hits = static_cast<int>(c.integer(80, 83, "hits", 0, windows_of(b.length)));
        c.literal(84, "     ");
        c.literal(89, " Total sum of NN responds= ");
        // The largest sum the field can show, in tenths. A sum beyond it appears as asterisks and
        // leaves sum_tenths empty, which is accepted only if the number of hits makes such a sum
        // possible.
        constexpr std::int64_t most_sum = largest_fixed(ts1::block_sum_width);
        if (const auto sum = c.fixed_or_asterisks(116, 119, ts1::block_sum_decimals, "hit sum")) {
            b.sum_tenths =
                static_cast<int>(c.in_range(*sum, 116, 119, "hit sum", 0, most_sum, ts1::block_sum_decimals));
            if (b.hits == 0 && *b.sum_tenths != 0)
                in.fail("columns 116-119 (hit sum): not 0.0 for a sequence without hits");
        } else if (most_score_tenths * b.hits < most_sum) {
            // No hit scores more than the highest score, so a sum of few hits
            // fits the field.
            in.fail("columns 116-119 (hit sum): asterisks for a sum of only " + std::to_string(b.hits) + " hits");
        }

        read_line(in, line, "the positions header");
        if (line != "  Positions / NN Responds : ") {
            in.fail("expected the positions header \"  Positions / NN Responds : \", found " + ts1::quoted(line));
        }

        // Just the first listed_hits hits are printed, so the length of the next two lines follows
        // from the hits. Without hits both lines are there but empty.
        const int nprint = std::min(b.hits, listed_hits);
        read_line(in, line, "the positions line");
        {
            const columns p(in, line);
            p.expect_length(ts1::listed_width * static_cast<std::size_t>(nprint),
                            ("the positions line of " + std::to_string(nprint) + " listed hits").c_str());
            const int last = last_window_residue(b.length);
            for (int h = 0; h < nprint; ++h) {
                // Each position must be at least one above the last, which rules out duplicates
                // and gives the ascending order that the binary search further down needs.
                const int lo = h == 0 ? first_window_residue : b.positions.back() + 1;
                b.positions.push_back(static_cast<int>(p.integer(ts1::listed_width * h + 1, ts1::listed_width * (h + 1),
                                                                 "hit position, ascending", lo, last)));
            }
        }
        read_line(in, line, "the scores line");
        {
            const columns s(in, line);
            s.expect_length(ts1::listed_width * static_cast<std::size_t>(nprint),
                            ("the scores line of " + std::to_string(nprint) + " listed hits").c_str());
            // Scores come in the order of the positions, so entry h of both lists describes the
            // same hit.
            for (int h = 0; h < nprint; ++h) {
                // A hit scores at least the threshold and at most the highest score.
                b.scores_tenths.push_back(
                    static_cast<int>(s.fixed(ts1::listed_width * h + 1, ts1::listed_width * (h + 1),
                                             ts1::listed_decimals, "hit score", least_hit_tenths, most_score_tenths)));
            }
        }

        read_line(in, line, "a dash line or a repeat");
        // The repeat is worked out again from the positions, so that the repeat line, or the lack
        // of one, can be checked against it.
        const repeat_found listed = find_repeat(b.positions);
        // A blank line announces a repeat. Otherwise the line just read must already be the
        // closing dash line, which is tested after this branch.
        if (line.empty()) {
            read_line(in, line, "the repeat line");
            const columns r(in, line);
            r.expect_length(ts1::repeat_line_width, "a repeat line");
            r.literal(1, " ");
            r.literal(2, " THE REPEAT WITH DISTANCE ");
            // no_limit is enough here: the field has 6 columns, so the value stays below a million
            // and the cast to int, as well as ipos0 + idist below, cannot overflow.
            b.idist = static_cast<int>(r.integer(28, 33, "distance", least_repeat_distance, no_limit));
            r.literal(34, " AND INITIAL POSITION ");
            b.ipos0 = static_cast<int>(r.integer(56, 61, "initial position", first_window_residue, no_limit));
            r.literal(62, " HAS BEEN IDENTIFIED");
            b.repeat = true;
            // With every hit listed the repeat is known; with more hits than
            // listed, a repeat among the listed ones is the first one, and one
            // found later starts at the 19th listed hit or after it.
            const bool complete = b.hits <= listed_hits;
            if (listed.found || complete) {
                if (!listed.found || listed.distance != b.idist || listed.start != b.ipos0) {
                    in.fail(listed.found
                                ? "the listed hits give the repeat with distance " + std::to_string(listed.distance) +
                                      " and initial position " + std::to_string(listed.start)
                                : std::string("the listed hits hold no repeat"));
                }
            } else {
                const int last = last_window_residue(b.length);
                // This repeat cannot be recomputed, so only its limits are tested: it starts no
                // earlier than the last but one listed hit, its start plus the distance stays
                // within the windows, and a start inside the listed range must be one of the
                // listed hits.
                if (b.ipos0 < b.positions[listed_hits - 2] || b.ipos0 + b.idist > last ||
                    (b.ipos0 <= b.positions.back() &&
                     !std::binary_search(b.positions.begin(), b.positions.end(), b.ipos0))) {
                    in.fail("a repeat at initial position " + std::to_string(b.ipos0) + " with distance " +
                            std::to_string(b.idist) + " does not fit the listed hits");
                }
            }
            // After a repeat the dash line is still to come; reading it here lets both paths meet
            // at the same check.
            read_line(in, line, "the block's dash line");
        } else if (listed.found) {
            in.fail("the listed hits hold a repeat with distance " + std::to_string(listed.distance) +
                    " and initial position " + std::to_string(listed.start) + ", but the block has no repeat line");
        }
        if (line != dash_line)
            in.fail("expected the block's closing dash line, found " + ts1::quoted(line.substr(0, 40)));
        rep.blocks.push_back(std::move(b));
    }

    read_line(in, line, "the responding line");
    {
        const columns c(in, line);
        c.expect_length(ts1::summary_line_width, "the responding line");
        c.literal(1, " ");
        c.literal(2, "Number of sequences with more than ");
        // Equal limits make this a test for one constant, and the value returned is not needed.
        c.integer(37, 42, "least hits of a responding sequence", ts1::mresp, ts1::mresp);
        c.literal(43, " non-zero NN replys equals to ");
        rep.summary.line = in.line_number();
        rep.summary.nz = c.integer(73, 78, "responding sequences", 0, no_limit);
    }
    read_line(in, line, "the repeat count line");
    {
        const columns c(in, line);
        c.expect_length(ts1::summary_line_width, "the repeat count line");
        c.literal(1, " ");
        c.literal(2, "Number of sequences with more than ");
        // The text must be a named string, because c_str() is used by the call on the next line.
        const std::string what = "the constant " + std::to_string(ts1::repeats_line_count);
        c.integer(37, 42, what.c_str(), ts1::repeats_line_count, ts1::repeats_line_count);
        c.literal(43, " repeats equals to            ");
        rep.summary.nrep = c.integer(73, 78, "sequences with a repeat", 0, no_limit);
    }
    read_line(in, line, "the closing dash line");
    if (line != dash_line)
        in.fail("expected the run summary's closing dash line, found " + ts1::quoted(line.substr(0, 40)));
    // Any further line is an error, even an empty one.
    if (in.next(line)) in.fail("text after the run summary");
    return rep;
}

// The scores of all sequences go into one flat array. start[i] is where sequence i begins, and a
// closing entry marks the end, so its length is start[i + 1] - start[i].
profile read_profile(line_reader& in) {
    profile prof;
    std::string_view line;
    std::vector<bool> shifted;  // per residue of the current sequence: shifts other than 0 and 0

    // A residue that no window covers shows 0.00 and both shifts 0.
    const auto check_block = [&]() {
        // Called when a sequence is complete, which is at the next header and at the end of the
        // file. At the first header there is no sequence yet.
        if (prof.names.empty()) return;
        const std::size_t first = prof.start.back();
        // The check has to wait for the end of the sequence, because the last residue covered by a
        // window depends on the full length.
        const int n = static_cast<int>(prof.scores.size() - first);
        for (int p = 1; p <= n; ++p) {
            const bool covered = p >= first_window_residue && p <= last_window_residue(n);
            const auto k = static_cast<std::size_t>(p - 1);
            if (!covered && (prof.scores[first + k] != 0 || shifted[k])) {
                // Residue p stands p lines below its header, so the line can be named although it
                // was read long ago.
                throw ts1::error(in.name(), prof.header_lines.back() + static_cast<std::size_t>(p),
                                 "residue " + std::to_string(p) + " of a sequence of " + std::to_string(n) +
                                     " residues lies outside its windows but does not show 0.00   0   0");
            }
        }
    };

    while (in.next(line)) {
        const columns c(in, line);
        c.expect_length(ts1::profile_line_width, "a profile line");
        // A residue line ends in a digit (its upper shift); a header in the
        // repeat mark "R" or a blank.
        if (line[12] < '0' || line[12] > '9') {
            c.literal(1, ">");
            c.literal(8, "     ");
            if (line[12] != 'R' && line[12] != ' ') {
                in.fail("column 13 (repeat mark): expected \"R\" or a blank, found " + ts1::quoted(line.substr(12)));
            }
            // Must come before the new header is recorded, since it looks at the last entries of
            // names, start and header_lines and at the shifts collected so far.
            check_block();
            prof.names.emplace_back(c.text(2, 7));
            prof.marked.push_back(line[12] == 'R');
            prof.header_lines.push_back(in.line_number());
            // No score of this sequence has been read yet, so the current size is its first index.
            // A header followed directly by another header gives a sequence of length 0.
            prof.start.push_back(prof.scores.size());
            shifted.clear();
            continue;
        }
        if (prof.names.empty()) in.fail("expected a profile header (\">\", the name field, the repeat mark) first");
        std::uint8_t score = 0;
        bool moved = false;
        if (quick_residue_line(line, score, moved)) {
            prof.scores.push_back(score);
            shifted.push_back(moved);
            continue;
        }
        // The general readers below start at column 2, so the blank residue, which the quick path
        // turns down as well, has to be reported here.
        if (line[0] == ' ') in.fail("column 1 (residue): a blank is no residue");
        prof.scores.push_back(
            static_cast<std::uint8_t>(c.fixed(2, 5, ts1::profile_decimals, "score", 0, most_profile_score)));
        // The ranges match the texts of the quick path: -1 or 0 for the lower shift, 0 or 1 for
        // the upper.
        const auto lower = c.integer(6, 9, "lower shift", -1, 0);
        const auto upper = c.integer(10, 13, "upper shift", 0, 1);
        shifted.push_back(lower != 0 || upper != 0);
    }
    // The last sequence has no header after it to trigger its check.
    check_block();
    // The closing entry is added for an empty file as well, so start is then a single 0 and names
    // is empty.
    prof.start.push_back(prof.scores.size());
    return prof;
}

std::vector<name_entry> read_names_map(line_reader& in) {
    std::vector<name_entry> entries;
    std::string_view line;
    std::string header = "\"";
    // Tabs are spelled out so that the expected header can be read in an error message.
    for (const char ch : ts1::io::names_map_header) header += ch == '\t' ? std::string("<TAB>") : std::string(1, ch);
    header += '"';
    if (!in.next(line)) in.fail("the file is empty; expected the header " + header);
    if (line != ts1::io::names_map_header) in.fail("expected the header " + header + ", found " + ts1::quoted(line));
    constexpr std::size_t nw = ts1::name_width;
    while (in.next(line)) {
        // The name field is name_width bytes that may hold blanks or tabs of
        // their own, so it is taken by position; the length follows the last
        // tab.
        if (line.size() < nw + 3 || line[nw] != '\t') {
            in.fail("expected the " + std::to_string(nw) + "-character name field and a tab, found " +
                    ts1::quoted(line.substr(0, 20)));
        }
        // Searching from the end lets the identifier contain tabs: after the name field,
        // "a<TAB>b<TAB>12" gives the identifier "a<TAB>b" and the length 12. The tab at nw makes
        // sure that something is found.
        const auto tab = line.rfind('\t');
        if (tab == nw) in.fail("expected the identifier and the length after the name field, found one field only");
        name_entry e;
        e.line = in.line_number();
        e.name = std::string(line.substr(0, nw));
        e.identifier = std::string(line.substr(nw + 1, tab - nw - 1));
        const std::string_view len = line.substr(tab + 1);
        const parsed_field f = parse_int_field(len);
        // The status is tested first, so front() is not reached for a line that ends in its tab
        // and has no length. A leading blank needs its own test because parse_int_field accepts
        // right-aligned numbers; "012" already fails there.
        if (f.status != field_status::value || f.value < 0 || len.front() == ' ') {
            in.fail("the length " + ts1::quoted(len) + " is not a whole number");
        }
        e.length = f.value;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace ts1::report
