// The results of a scan as a sink of the run: every file is written into
// the results folder's staging folder and the set is committed as one, so
// that a failed or interrupted run leaves the folder's earlier results as
// they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testingshift1/io/results_folder.hpp"
#include "testingshift1/io/safe_output.hpp"
#include "testingshift1/report/page_builder.hpp"
#include "progress.hpp"
#include "testingshift1/testingshift1.hpp"

namespace ts1_cli {

// The files of the results folder, by their names.
inline constexpr const char* sequences_table_name = "sequences.tsv";
inline constexpr const char* hits_table_name = "hits.tsv";
inline constexpr const char* hits_gff3_name = "hits.gff3";
inline constexpr const char* page_name = "report.html";

// Which files a scan writes besides the three tables.
struct result_set {
    bool legacy = true;   // Tempor.dat, TestingResult.dat and names.tsv, as the two-step way writes them
    bool profile = true;  // with legacy: STDOUT
    bool html = false;    // report.html, made from the results as they come
};

class result_files final : public ts1::run_sink {
public:
    // Opens the files of `set` in the staging folder of `folder`. Throws
    // ts1::error when a file cannot be created.
    result_files(ts1::io::results_folder& folder, const result_set& set, progress_line& progress);

    std::size_t extra_streams() const override { return stream_count; }
    void format(const ts1::scored_record& r, std::span<ts1::fields::buffer> out) const override;
    void write(const ts1::batch_output& b) override;

    // The names map the record source writes, or null without legacy files.
    ts1::io::safe_output* names_map() { return names_; }

    // Ends the report with the run summary, closes every file and writes the
    // page, showing its progress on the progress line; the names map stays in
    // the set, and the page shows identifiers, only when `keep_names_map`
    // (every input was FASTA). The folder's commit follows. Throws
    // ts1::error when a file cannot be written or closed.
    void finish(const ts1::run_totals& totals, bool keep_names_map);

    // Every file name a scan, a shard scan or a merge may write in its
    // folder, but the manifest.
    static std::vector<std::string> all_names();

private:
    enum stream { sequences_stream, hits_stream, gff3_stream, page_stream, stream_count };

    void add_to_page(const ts1::batch_output& b);
    void write_page(const ts1::run_totals& totals, bool with_names_map);

    ts1::io::results_folder& folder_;
    result_set set_;
    progress_line& progress_;
    ts1::io::safe_output *tempor_ = nullptr, *report_ = nullptr, *profile_ = nullptr, *names_ = nullptr;
    ts1::io::safe_output *sequences_ = nullptr, *hits_ = nullptr, *gff3_ = nullptr, *page_ = nullptr;
    std::int64_t residues_done_ = 0;
    // With html: the page, its text made as the results come, waiting in
    // files without names in the results folder.
    std::unique_ptr<ts1::report::page_builder> page_builder_;
};

}  // namespace ts1_cli
