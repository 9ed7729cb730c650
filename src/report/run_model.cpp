/*
 * Reads the result files of a finished run and joins them into one run_data, throwing ts1::error
 * with a file and line as soon as two of them disagree. The scan table is the reference:
 * assemble_run first checks the other files' sequence counts against it, then walks them all by
 * one index, so a sequence must stand at the same place in each file. For each sequence
 * derive_hits works out which residues were hits, from rounded profile scores and the report's
 * possibly shortened hit list. load_run builds paths and labels, load_run_files reads the files,
 * and assemble_run takes over their contents.
 */
#include "testingshift1/report/run_model.hpp"

#include <cstdlib>

#include "testingshift1/report/field_parse.hpp"

namespace ts1::report {

namespace {

std::string score_text(int hundredths) { return decimal_text(hundredths, ts1::profile_decimals); }

// A score shown with the profile's decimals and with the listed hits'
// decimals differs by half a unit of the listed hits' last decimal at most.
constexpr std::int64_t profile_per_listed = power_of_ten(ts1::profile_decimals - ts1::listed_decimals);

// The scan table's hit sum, in its units, per unit of the report's.
constexpr std::int64_t scan_per_block = power_of_ten(ts1::scan_sum_decimals - ts1::block_sum_decimals);
// The comparisons below allow a difference of half these factors; with an odd factor the integer
// division would cut that tolerance and reject some correctly rounded values.
static_assert(profile_per_listed % 2 == 0 && scan_per_block % 2 == 0, "half a unit is a whole number of units");

// Count mismatch between a file and the scan table, reported where the file
// runs out of sequences or where its first extra sequence starts.
[[noreturn]] void count_mismatch(const std::string& file, std::size_t line, std::size_t has, const run_labels& l,
                                 std::size_t expected, const char* unit) {
    throw ts1::error(file, line,
                     "holds " + std::to_string(has) + " " + unit + ", but " + l.scan_table + " has " +
                         std::to_string(expected) + (expected == 1 ? " line" : " lines"));
}

}  // namespace

// Fills the states of one sequence; score and state point at its first residue, so residue p is
// element p - 1. The states must come in as none, because residues found not to be hits are mostly
// left untouched. Listed positions index both arrays directly and must lie within 1 to length.
// Listed hits are settled first, then residues with a clear score, and last those showing exactly
// undecided_score, which only the total hit count can settle.
void derive_hits(const run_labels& l, const report_block& b, std::size_t header_line, const std::uint8_t* score,
                 hit_state* state, int length) {
    const auto profile_fail = [&](int p, const std::string& what) {
        // The profile has one line per residue right after the header, so residue p stands p lines
        // below it.
        throw ts1::error(l.profile, header_line + static_cast<std::size_t>(p), what);
    };
    const int first = first_window_residue;
    const int last = last_window_residue(length);
    for (std::size_t h = 0; h < b.positions.size(); ++h) {
        const int p = b.positions[h];
        const int c = score[p - 1];
        // A listed 0.3 is 3 tenths, so profile scores from 25 to 35 hundredths agree with it. For
        // a listed 0.1 rounding alone would admit 5 to 15, but a hit cannot show less than
        // undecided_score, which leaves 10 to 15.
        if (c < undecided_score || std::abs(c - profile_per_listed * b.scores_tenths[h]) > profile_per_listed / 2) {
            profile_fail(p, "residue " + std::to_string(p) + " shows " + score_text(c) + ", but " + l.report +
                                " line " + std::to_string(b.line) + " lists it as a hit of " +
                                decimal_text(b.scores_tenths[h], 1));
        }
        // Must happen before the next loop, which skips hits; otherwise a listed hit with a clear
        // score would be reported there as missing from the list.
        state[p - 1] = hit_state::hit;
    }
    // Up to the last listed hit the list is complete; with every hit listed,
    // it is complete for the whole sequence.
    const int decided_to = b.hits <= listed_hits ? length : (b.positions.empty() ? 0 : b.positions.back());
    int definite = 0;
    std::vector<int> undecided;  // residues after the listed hits that show 0.10
    for (int p = first; p <= last; ++p) {
        if (state[p - 1] == hit_state::hit) continue;
        const int c = score[p - 1];
        // Within the complete part of the list, an unlisted residue showing exactly
        // undecided_score is no hit and keeps none. The same score beyond that part stays open.
        if (p <= decided_to) {
            // A score showing above undecided_score is above the threshold in any case.
            if (c > undecided_score) {
                profile_fail(p, "residue " + std::to_string(p) + " shows " + score_text(c) + ", a hit, but " +
                                    l.report + " line " + std::to_string(b.line) + " does not list it");
            }
        } else if (c > undecided_score) {
            state[p - 1] = hit_state::hit;
            ++definite;
        } else if (c == undecided_score) {
            undecided.push_back(p);
        }
    }
    if (b.hits > listed_hits) {
        // Hits still to be found among the undecided residues. If b.hits is listed_hits + 5 and 3
        // later residues are definite, need is 2: one undecided residue is too few and throws, two
        // are both hits, four are all possible. A negative need means the profile shows more clear
        // hits than the report counts.
        const int need = b.hits - listed_hits - definite;
        if (need < 0 || need > static_cast<int>(undecided.size())) {
            throw ts1::error(l.profile, header_line,
                             "after the " + std::to_string(listed_hits) + " listed hits the profile shows " +
                                 std::to_string(definite) + " residues at " + score_text(undecided_score + 1) +
                                 " or more and " + std::to_string(undecided.size()) + " at " +
                                 score_text(undecided_score) + ", which cannot make the " + std::to_string(b.hits) +
                                 " hits of " + l.report + " line " + std::to_string(b.line));
        }
        // Equal printed scores cannot tell the undecided residues apart, so all of them get the
        // same state.
        const hit_state s = need == 0                                    ? hit_state::none
                            : need == static_cast<int>(undecided.size()) ? hit_state::hit
                                                                         : hit_state::possible;
        for (const int p : undecided) state[p - 1] = s;
    }
    if (b.repeat) {
        for (const int p : {b.ipos0, b.ipos0 + b.idist}) {
            // The bound is tested first so that state is not read past the last window residue. A
            // possible hit is enough here; only none contradicts the repeat.
            if (p > last || state[p - 1] == hit_state::none) {
                throw ts1::error(l.report, b.line,
                                 "the repeat with distance " + std::to_string(b.idist) + " and initial position " +
                                     std::to_string(b.ipos0) + " needs a hit at residue " + std::to_string(p) +
                                     ", which " + l.profile + " does not show");
            }
        }
    }
}

// Takes the parsed files by value and moves the large arrays out of them. Any disagreement throws,
// so a returned run_data has passed every check here.
run_data assemble_run(const run_labels& l, std::vector<scan_line> scan, report rep, profile prof,
                      std::optional<std::vector<name_entry>> names) {
    const std::size_t n = scan.size();
    // The three count checks must come before the loop, which indexes blocks, profile and names by
    // scan position without checking bounds.
    if (rep.blocks.size() != n) {
        // At the first extra block, or at the run summary's first dash line.
        const std::size_t at = rep.blocks.size() > n ? rep.blocks[n].line : rep.summary.line - 1;
        count_mismatch(l.report, at, rep.blocks.size(), l, n, "sequence blocks");
    }
    if (prof.names.size() != n) {
        // With too many sequences the first extra one is named; with too few there is no such
        // line, and 0 is passed.
        const std::size_t at = prof.names.size() > n ? prof.header_lines[n] : 0;
        count_mismatch(l.profile, at, prof.names.size(), l, n, "sequences");
    }
    if (names && names->size() != n) {
        const std::size_t at = names->size() > n ? (*names)[n].line : 0;
        count_mismatch(l.names_map, at, names->size(), l, n, "sequences");
    }

    run_data run;
    run.has_names_map = names.has_value();
    // From here on the offsets are read from run.start, since prof.start has been moved away.
    // Sequence i covers elements start[i] up to, but not including, start[i + 1].
    run.start = std::move(prof.start);
    run.scores = std::move(prof.scores);
    // Parallel to scores, so the same offsets serve both, and preset to none as derive_hits
    // expects.
    run.hits.assign(run.scores.size(), hit_state::none);
    run.sequences.reserve(n);
    std::int64_t nrep_before = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const scan_line& s = scan[i];
        const report_block& b = rep.blocks[i];
        const std::size_t number = i + 1;
        const std::string scan_at = l.scan_table + " line " + std::to_string(number);
        const auto report_fail = [&](const std::string& what) { throw ts1::error(l.report, b.line, what); };
        const auto differs = [&](const char* what, const std::string& here, const std::string& there) {
            return std::string(what) + " " + here + " differs from " + scan_at + ", " + there;
        };

        // Larger sequence numbers do not fit the report's columns.
        constexpr auto most_number = static_cast<std::size_t>(largest_integer(ts1::block_number_width));
        // Asterisks are accepted only where the number cannot fit. With a width of 4, block 9999
        // must show its number and block 10000 must not.
        if (b.number ? static_cast<std::size_t>(*b.number) != number : number <= most_number) {
            report_fail("block " + std::to_string(number) + " shows the sequence number " +
                        (b.number ? std::to_string(*b.number) : std::string("****")));
        }
        if (b.name != s.name) report_fail(differs("the name field", ts1::quoted(b.name), ts1::quoted(s.name)));
        if (b.length != s.length) {
            report_fail(differs("the length", std::to_string(b.length), std::to_string(s.length)));
        }
        if (b.hits != s.hits) report_fail(differs("the hit count", std::to_string(b.hits), std::to_string(s.hits)));
        // Asterisks stand for a sum that rounds above the field's largest value.
        constexpr std::int64_t least_too_wide =
            largest_fixed(ts1::block_sum_width) * scan_per_block + scan_per_block / 2;
        // The report rounds to tenths what the scan table gives in thousandths: 12.3 becomes 12300
        // and matches 12250 to 12350. A sum exactly half a unit above the largest printable value
        // passes both as that value and as asterisks.
        if (b.sum_tenths ? std::abs(s.sum_milli - scan_per_block * std::int64_t{*b.sum_tenths}) > scan_per_block / 2
                         : s.sum_milli < least_too_wide) {
            report_fail(differs("the hit sum", b.sum_tenths ? decimal_text(*b.sum_tenths, 1) : std::string("****"),
                                decimal_text(s.sum_milli, 3)));
        }
        // nrep is a running total, so a rise marks the sequence that has the repeat: totals 0, 1,
        // 1, 2 put repeats at sequences 2 and 4.
        const bool repeat = s.nrep > nrep_before;
        nrep_before = s.nrep;
        if (b.repeat != repeat) {
            report_fail(std::string(b.repeat ? "a repeat is reported, but " : "no repeat is reported, but ") + scan_at +
                        (repeat ? " counts one" : " counts none"));
        }

        const std::size_t header = prof.header_lines[i];
        const auto profile_fail = [&](const std::string& what) { throw ts1::error(l.profile, header, what); };
        if (prof.names[i] != s.name) {
            profile_fail("sequence " + std::to_string(number) + ": " +
                         differs("the name field", ts1::quoted(prof.names[i]), ts1::quoted(s.name)));
        }
        const std::size_t residues = run.start[i + 1] - run.start[i];
        if (residues != static_cast<std::size_t>(s.length)) {
            profile_fail("sequence " + std::to_string(number) + " has " + std::to_string(residues) +
                         " residue lines, but " + scan_at + " gives the length " + std::to_string(s.length));
        }
        if (prof.marked[i] != repeat) {
            profile_fail(std::string("the repeat mark is ") + (prof.marked[i] ? "\"R\"" : "blank") + ", but " +
                         scan_at + (repeat ? " counts a repeat" : " counts none"));
        }
        // Called only after the residue count has matched s.length, so the length passed stays
        // within this sequence's part of both arrays.
        derive_hits(l, b, header, run.scores.data() + run.start[i], run.hits.data() + run.start[i], s.length);

        sequence_info info;
        info.name = s.name;
        info.length = s.length;
        info.hits = s.hits;
        info.sum_milli = s.sum_milli;
        info.repeat = repeat;
        // Copied whether or not a repeat was reported; check repeat before using these two.
        info.repeat_distance = b.idist;
        info.repeat_start = b.ipos0;
        if (names) {
            name_entry& e = (*names)[i];
            if (e.name != s.name) {
                throw ts1::error(l.names_map, e.line,
                                 differs("the name field", ts1::quoted(e.name), ts1::quoted(s.name)));
            }
            info.identifier = std::move(e.identifier);
            info.original_length = e.length;
        }
        run.sequences.push_back(std::move(info));
    }

    // The totals are cumulative, so the last scan line holds those of the whole run. An empty
    // table has no last line and counts as zero.
    const std::int64_t nz = n == 0 ? 0 : scan.back().nz;
    const std::int64_t nrep = n == 0 ? 0 : scan.back().nrep;
    if (rep.summary.nz != nz) {
        throw ts1::error(l.report, rep.summary.line,
                         "the run summary gives " + std::to_string(rep.summary.nz) + " responding sequences, " +
                             l.scan_table + " " + std::to_string(nz));
    }
    if (rep.summary.nrep != nrep) {
        // The repeat count stands on the line right after the responding count.
        throw ts1::error(l.report, rep.summary.line + 1,
                         "the run summary gives " + std::to_string(rep.summary.nrep) + " sequences with a repeat, " +
                             l.scan_table + " " + std::to_string(nrep));
    }
    run.responding = nz;
    run.with_repeat = nrep;
    return run;
}

// For the folder "." the labels are bare file names, which keeps messages short. names_map stays
// unset, as it need not lie in the folder.
run_labels labels_in(const std::filesystem::path& folder) {
    const auto label = [&folder](const char* name) {
        return folder == "." ? std::string(name) : (folder / name).string();
    };
    run_labels labels;
    labels.scan_table = label(scan_table_name);
    labels.report = label(report_name);
    labels.profile = label(profile_name);
    return labels;
}

run_data load_run_files(const run_paths& paths, const run_labels& labels) {
    std::vector<scan_line> scan;
    {
        // Each file is read in its own scope, so it and its reader are destroyed before the next
        // one is opened. A reading error in an earlier file therefore surfaces before later files
        // are touched.
        ts1::input_file file(paths.scan_table, labels.scan_table, ts1::input_words::tools);
        line_reader in(file, labels.scan_table, run_file_lines);
        scan = read_scan_table(in);
    }
    report rep;
    {
        ts1::input_file file(paths.report, labels.report, ts1::input_words::tools);
        line_reader in(file, labels.report, run_file_lines);
        rep = read_report(in);
    }
    profile prof;
    {
        ts1::input_file file(paths.profile, labels.profile, ts1::input_words::tools);
        line_reader in(file, labels.profile, run_file_lines);
        prof = read_profile(in);
    }
    std::optional<std::vector<name_entry>> names;
    if (paths.names_map) {
        ts1::input_file file(*paths.names_map, labels.names_map, ts1::input_words::tools);
        line_reader in(file, labels.names_map, names_map_lines);
        names = read_names_map(in);
    }
    return assemble_run(labels, std::move(scan), std::move(rep), std::move(prof), std::move(names));
}

run_data load_run(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& names_map) {
    run_labels labels = labels_in(folder);
    // The labels double as paths: a bare name made for "." still resolves against the current
    // directory.
    run_paths paths{labels.scan_table, labels.report, labels.profile, names_map};
    if (names_map) labels.names_map = names_map->string();
    return load_run_files(paths, labels);
}

}  // namespace ts1::report
