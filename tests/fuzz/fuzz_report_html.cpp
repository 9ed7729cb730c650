// The files of a run as report-html loads them, any bytes each: the scan
// table, the report, the profile and, when given, the names map, read from
// files with load_run_files. Loading ends in a ts1::error or a run, and a
// run holds together: one score and one hit state per residue of each
// sequence, as many residues as its length, hits that the states allow, and
// the run's totals counted from its sequences. The page is made of every
// run loaded.
//
// Input: the four files one after the other, each ended by a NUL byte (the
// run's files hold none); without a third NUL there is no names map, and
// files missing at the end are empty. Mutations mostly change one file of a
// valid run, so the others stay valid around it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testingshift1/error.hpp"
#include "fuzz_support.hpp"
#include "testingshift1/report/html_page.hpp"
#include "testingshift1/report/run_model.hpp"

namespace {

using ts1::report::hit_state;

// The input cut at its first three NUL bytes.
std::vector<std::string_view> parts_of(std::string_view input) {
    std::vector<std::string_view> parts;
    while (parts.size() < 3) {
        const std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos) break;
        parts.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    parts.push_back(input);
    return parts;
}

void check_run(const ts1::report::run_data& run, bool names_map) {
    const std::size_t n = run.sequences.size();
    FUZZ_CHECK(run.has_names_map == names_map, "names map");
    FUZZ_CHECK(run.start.size() == n + 1 && run.start.front() == 0, "sequence starts");
    FUZZ_CHECK(run.scores.size() == run.start.back() && run.hits.size() == run.start.back(), "residue counts");
    std::int64_t responding = 0, with_repeat = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const ts1::report::sequence_info& s = run.sequences[i];
        const std::string where = "sequence " + std::to_string(i + 1);
        FUZZ_CHECK(run.start[i + 1] - run.start[i] == static_cast<std::size_t>(s.length), where + ": residues");
        const auto states = std::span(run.hits).subspan(run.start[i], static_cast<std::size_t>(s.length));
        const auto hits = std::count(states.begin(), states.end(), hit_state::hit);
        const auto possible = std::count(states.begin(), states.end(), hit_state::possible);
        FUZZ_CHECK(hits <= s.hits && s.hits <= hits + possible, where + ": " + std::to_string(s.hits) +
                                                                    " hits, the residues show " + std::to_string(hits) +
                                                                    " and " + std::to_string(possible) + " possible");
        FUZZ_CHECK(s.identifier.has_value() == names_map, where + ": identifier");
        responding += s.hits >= ts1::mresp ? 1 : 0;
        with_repeat += s.repeat ? 1 : 0;
    }
    FUZZ_CHECK(run.responding == responding, "responding sequences");
    FUZZ_CHECK(run.with_repeat == with_repeat, "sequences with a repeat");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts = parts_of({reinterpret_cast<const char*>(data), size});
    std::vector<std::unique_ptr<fuzz::memory_path>> files;
    for (std::size_t i = 0; i < 4; ++i)
        files.push_back(std::make_unique<fuzz::memory_path>(i < parts.size() ? parts[i] : ""));
    const bool names_map = parts.size() == 4;
    const ts1::report::run_labels labels;
    ts1::report::run_paths paths{files[0]->path(), files[1]->path(), files[2]->path(), std::nullopt};
    if (names_map) paths.names_map = files[3]->path();

    ts1::report::run_data run;
    try {
        run = ts1::report::load_run_files(paths, labels);
    } catch (const ts1::error& e) {
        const std::string message = e.what();
        const bool named = message.starts_with(labels.scan_table + ": ") || message.starts_with(labels.report + ": ") ||
                           message.starts_with(labels.profile + ": ") || message.starts_with(labels.names_map + ": ");
        FUZZ_CHECK(named, "message " + fuzz::quoted(message) + " names no file");
        return 0;
    }
    check_run(run, names_map);
    // Made for the sanitizers: the page's encoders on every run the readers accept.
    ts1::report::page_options options;
    options.folder = "run";
    if (names_map) options.names_map = "names.tsv";
    ts1::report::render_page(run, options);
    return 0;
}
