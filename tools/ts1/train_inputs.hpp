// The inputs of ts1 train and ts1 evaluate: labelled sites (a table with
// the columns identifier and position, or GFF3 features), and FASTA
// proteins read again for every pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "testingshift1/io/fasta_input.hpp"
#include "testingshift1/io/input_stream.hpp"
#include "testingshift1/testingshift1.hpp"
#include "testingshift1/train.hpp"

namespace ts1_cli {

// The value of --exclude, for ts1 train and ts1 evaluate: a whole number
// from 0 to 1000 (usage_error otherwise).
int exclude_option(const std::string& text);

// The sites of `path` (a UTF-8 byte-order mark first is skipped): GFF3
// when its first line is "##gff-version 3" (each feature's start is a site,
// its seqid the identifier; with `feature_type` only features of that type),
// otherwise a tab-separated table whose header row names the columns
// identifier and position. Throws tool_error "PATH:
// line N: ..." for a line that is neither.
ts1::site_list read_sites(const std::string& path, const std::optional<std::string>& feature_type);

// The proteins of a FASTA file (plain or gzip), read from its start on every
// pass, their residues as ts1 scan reads them: cut where a sequence line's
// read limit cuts them.
class fasta_proteins final : public ts1::protein_source {
public:
    explicit fasta_proteins(std::string path);
    ~fasta_proteins() override;

    void restart() override;
    bool next(ts1::protein& p) override;
    const std::string& name() const override { return path_; }

    // Proteins cut at the read limit in the last pass.
    std::int64_t cut() const { return cut_; }
    // The input's identity, which no output may replace.
    std::optional<ts1::file_id> id() const;

private:
    std::string path_;
    ts1::io::input_progress read_;
    std::unique_ptr<ts1::io::input_stream> stream_;
    std::unique_ptr<ts1::io::fasta_input> fasta_;
    ts1::io::fasta_record record_;
    std::int64_t cut_ = 0;
};

}  // namespace ts1_cli
