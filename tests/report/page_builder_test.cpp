// The page built from results in memory is the page report-html makes from
// the files the same results are written to: the same bytes, for sequences
// chosen to take every path of the hit states (more hits than the report
// lists, scores that show as 0.10 on either side of the threshold), and
// with a profile store in a file as well as in memory.
#include "testingshift1/report/page_builder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "testingshift1/error.hpp"
#include "testingshift1/fields.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/reports.hpp"
#include "testingshift1/report/run_model.hpp"

namespace {

using namespace ts1::report;

constexpr float shows_010_hit = 0.1012f;   // a hit that the profile shows as 0.10
constexpr float shows_010_none = 0.1004f;  // no hit, shown as 0.10 too

struct scored {
    std::array<char, ts1::name_width> name{};
    std::string residues;
    ts1::sequence_result result;
};

// A sequence of `length` residues whose window k has the best score
// scores(k), its shifts alternating.
template <typename Score>
scored make(int number, std::size_t length, Score scores) {
    scored s;
    const std::string name = ">S" + std::to_string(10000 + number).substr(1);
    std::copy_n(name.begin(), ts1::name_width, s.name.begin());
    s.residues.assign(length, 'A');
    const std::size_t windows = length > 39 ? length - 39 : 0;
    for (std::size_t k = 1; k <= windows; ++k) {
        s.result.windows.best_score.push_back(scores(static_cast<int>(k)));
        s.result.windows.upper_shift.push_back(static_cast<std::int8_t>(k % 2));
        s.result.windows.lower_shift.push_back(static_cast<std::int8_t>(-(static_cast<int>(k) % 3 == 0)));
    }
    ts1::find_hits(s.result.best_scores(), s.result.hits);
    return s;
}

std::vector<scored> sequences() {
    std::vector<scored> all;
    all.push_back(make(1, 10, [](int) { return 0.0f; }));                            // no window
    all.push_back(make(2, 120, [](int k) { return k % 20 == 1 ? 0.75f : 0.05f; }));  // a repeat
    // 30 hits: the listed 20, then hits and others alike shown as 0.10 (possible hits).
    all.push_back(make(3, 300, [](int k) {
        if (k <= 40) return k % 2 == 0 ? 0.5f : 0.0f;
        if (k % 10 == 0) return shows_010_hit;
        return k % 10 == 5 ? shows_010_none : 0.02f;
    }));
    // Past the listed hits every residue shown as 0.10 is a hit ...
    all.push_back(
        make(4, 300, [](int k) { return k <= 44 ? (k % 2 == 0 ? 0.3f : 0.0f) : (k % 7 == 0 ? shows_010_hit : 0.0f); }));
    // ... or none is.
    all.push_back(make(5, 300, [](int k) {
        if (k <= 44) return k % 2 == 0 ? 0.3f : 0.0f;
        if (k == 200) return 0.2f;
        return k % 7 == 0 ? shows_010_none : 0.0f;
    }));
    all.push_back(make(6, 80, [](int k) { return k == 3 ? ts1::thresh : 0.0f; }));  // at the threshold: 0.10, a hit
    all.push_back(make(7, 400, [](int k) { return k % 2 == 0 ? 0.9f : 0.85f; }));   // a hit sum of 100 or more
    // A repeat past the listed hits: 22 hits side by side, then three 20 apart.
    all.push_back(make(8, 200, [](int k) { return k <= 22 || k == 60 || k == 80 || k == 100 ? 0.6f : 0.1f; }));
    return all;
}

// The page report-html makes from the files of these results.
std::string page_from_files(const std::vector<scored>& all, bool with_names, const page_options& options) {
    ts1::fields::buffer scan, report, profile;
    std::string names = "name_field\tidentifier\tlength\n";
    ts1::run_totals totals;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const scored& s = all[i];
        const long number = static_cast<long>(i) + 1;
        const int length = static_cast<int>(s.residues.size());
        totals.add(s.result.hits);
        ts1::scan_line(scan, number, s.name, length, s.result.hits, totals);
        ts1::report_block(report, number, s.name, length, s.result.hits);
        ts1::profile_block(profile, s.name, s.result.hits.mark(), s.residues, s.result.windows);
        names += std::string(s.name.data(), s.name.size()) + "\tid " + std::to_string(number) + " of the run\t" +
                 std::to_string(length + (i == 2 ? 5 : 0)) + "\n";
    }
    ts1::report_summary(report, totals);
    run_labels labels;
    // The readers read the texts in place.
    const std::string scan_text = scan.str(), report_text = report.str(), profile_text = profile.str();
    line_reader scan_in = line_reader::of_text(scan_text, labels.scan_table, run_file_lines);
    line_reader report_in = line_reader::of_text(report_text, labels.report, run_file_lines);
    line_reader profile_in = line_reader::of_text(profile_text, labels.profile, run_file_lines);
    line_reader names_in = line_reader::of_text(names, labels.names_map, names_map_lines);
    std::optional<std::vector<name_entry>> map;
    if (with_names) map = read_names_map(names_in);
    const run_data run = assemble_run(labels, read_scan_table(scan_in), read_report(report_in),
                                      read_profile(profile_in), std::move(map));
    return render_page(run, options);
}

// The page built from the results themselves, as ts1 scan builds it.
std::string page_from_results(const std::vector<scored>& all, bool with_names, const page_options& options,
                              page_builder& page) {
    ts1::run_totals totals;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const scored& s = all[i];
        std::string profile;
        encode_scored_profile(profile, s.residues.size(), s.result);
        page_sequence p = scored_sequence(std::string_view(s.name.data(), s.name.size()), s.residues.size(), s.result);
        const std::string identifier = "id " + std::to_string(i + 1) + " of the run";
        p.identifier = identifier;
        if (i == 2) p.original_length += 5;
        page.add(p, profile);
        totals.add(s.result.hits);
    }
    std::string text;
    std::vector<std::uint64_t> progress;
    std::uint64_t total_seen = 0;
    page.write(
        totals.responding, totals.with_repeat, with_names, options,
        [&text](std::string_view piece) { text.append(piece); },
        [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_LE(done, total);
            progress.push_back(done);
            total_seen = total;
        });
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), total_seen);
    return text;
}

TEST(PageBuilder, ResultsGiveTheFilesPage) {
    const std::vector<scored> all = sequences();
    // The cases take the paths they are meant to.
    EXPECT_GT(all[2].result.hits.hit_count(), listed_hits);
    EXPECT_TRUE(all[1].result.hits.repeat.found);
    EXPECT_GE(all[6].result.hits.hit_sum, 100.0f);
    EXPECT_EQ(all[7].result.hits.repeat.start, ts1::window_residue(60));
    const std::filesystem::path folder = testing::TempDir();
    for (const bool with_names : {false, true}) {
        page_options options;
        options.folder = "some <run>";
        if (with_names) options.names_map = "names.tsv";
        const std::string want = page_from_files(all, with_names, options);
        // Possible hits and hits shown as 0.10 are on the page.
        EXPECT_NE(want.find("\xC2\xA2"), want.rfind("\xC2\xA2"));
        EXPECT_NE(want.find("\xC2\xA1"), want.rfind("\xC2\xA1"));
        page_builder in_memory;
        EXPECT_TRUE(page_from_results(all, with_names, options, in_memory) == want) << with_names;
        page_builder in_files(folder, "report.html");
        EXPECT_TRUE(page_from_results(all, with_names, options, in_files) == want) << with_names;
        // A file system that gives no files without names (procfs): the text waits in memory.
        page_builder no_files("/proc", "report.html");
        EXPECT_TRUE(page_from_results(all, with_names, options, no_files) == want) << with_names;
    }
}

// Many sequences make many <script> elements of profiles, split where the
// files' page splits them, and a store in a file hands its bytes back in
// order across its buffer's flushes.
TEST(PageBuilder, ManyProfileElements) {
    std::vector<scored> all;
    for (int i = 0; i < 400; ++i) {
        all.push_back(make(i + 1, 3000 + static_cast<std::size_t>(i),
                           [i](int k) { return static_cast<float>((k * 7919 + i * 104729) % 91) / 100.0f; }));
    }
    page_options options;
    options.folder = "big";
    const std::string want = page_from_files(all, false, options);
    const auto elements = [](const std::string& page) {
        std::size_t n = 0;
        for (std::size_t at = page.find("class=\"ts1-prof\""); at != std::string::npos;
             at = page.find("class=\"ts1-prof\"", at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_GE(elements(want), 2u);
    page_builder in_files(testing::TempDir(), "report.html");
    const std::string got = page_from_results(all, false, options, in_files);
    EXPECT_EQ(elements(got), elements(want));
    EXPECT_TRUE(got == want);
}

// Whether files without names can be made in `folder`.
bool gives_unnamed_files(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A store whose file cannot take more text (here past a limit on the size
// of the process's files, in a child process) ends with the ordinary write
// error, naming the page the text is for.
TEST(TextStore, AFileThatCannotBeWrittenEndsWithTheWriteErrorOfThePage) {
    const std::filesystem::path folder = testing::TempDir();
    if (!gives_unnamed_files(folder)) GTEST_SKIP() << folder << ": its file system gives no files without names";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A write past the limit then fails with EFBIG instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(99);
        std::string message = "no error";
        try {
            text_store store(folder, "out/report.html");
            const std::string piece(4096, 'x');
            for (int i = 0; i < 1024; ++i) store.append(piece);
        } catch (const ts1::error& e) {
            message = std::string(e.what()) + "|" + e.file() + "|" + std::to_string(e.error_number());
        }
        const bool sent = ::write(report[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
        std::_Exit(sent ? 0 : 98);
    }
    ::close(report[1]);
    std::string message;
    char buf[256];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(message, "out/report.html: write error: File too large|out/report.html|" + std::to_string(EFBIG));
}

}  // namespace
