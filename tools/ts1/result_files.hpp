// The results folder of a scan as a sink of the run. Every file is written
// under a temporary name beside its final one; only when the whole run has
// succeeded are all of them closed and then renamed, so that a failed run
// leaves the folder's earlier results as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/safe_output.hpp"
#include "progress.hpp"
#include "testingshift1.hpp"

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
    bool html = false;    // with legacy: report.html (the profile is then written for it even when not kept)
};

class result_files final : public ts1::run_sink {
public:
    // Opens the files of `set` in `folder` under temporary names. Throws
    // tool_error when a file is one of `inputs` or cannot be created.
    result_files(const std::filesystem::path& folder, const result_set& set, std::span<const tools::input_id> inputs,
                 progress_line& progress);

    std::size_t extra_streams() const override { return stream_count; }
    void format(const ts1::scored_record& r, std::span<ts1::fields::buffer> out) const override;
    void write(const ts1::batch_output& b) override;

    // The names map the record source writes, or null without legacy files.
    tools::safe_output* names_map() { return names_ ? &*names_ : nullptr; }

    // Ends the report with the run summary, closes every file, writes the
    // page, then gives every file its final name (the names map only when
    // `keep_names_map`) and removes the files of an earlier run that this
    // one does not write. Throws tool_error when a file cannot be written,
    // closed or renamed; before the first rename, nothing is replaced.
    void finish(const ts1::run_totals& totals, bool keep_names_map);

    // Every file name a scan may write in its folder.
    static std::vector<std::string> all_names();

private:
    enum stream { sequences_stream, hits_stream, gff3_stream, residues_stream, stream_count };

    void write_page(bool with_names_map);
    std::vector<tools::safe_output*> kept(bool keep_names_map);  // the files that get their names, but the page

    std::filesystem::path folder_;
    result_set set_;
    progress_line& progress_;
    std::optional<tools::safe_output> tempor_, report_, profile_, names_;
    std::optional<tools::safe_output> sequences_, hits_, gff3_, page_;
    std::int64_t residues_done_ = 0;
};

}  // namespace ts1_cli
