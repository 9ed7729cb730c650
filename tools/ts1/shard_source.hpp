// The records of one shard of a plan: read from the byte offset of its
// first header, named and coded as the whole run would have them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/line_reader.hpp"
#include "common/safe_output.hpp"
#include "fasta_records.hpp"
#include "name_table.hpp"
#include "shard_plan.hpp"
#include "testingshift1.hpp"

namespace ts1_cli {

class shard_source final : public ts1::record_source {
public:
    // Reads shard `shard` of `plan` (both must outlive the source); writes
    // the names map lines, its column line first, to `names_map` when not
    // null. Throws tool_error when an input changed since the plan.
    shard_source(const shard_plan& plan, const plan_shard& shard, const std::string& plan_label,
                 tools::safe_output* names_map);
    ~shard_source() override;

    // Throws tool_error naming the input and line of malformed FASTA, and
    // when the inputs end before the shard's last record.
    bool next(ts1::record& r) override;

    // The encoder code after the records read so far.
    int code_out() const { return code_; }

private:
    class file_bytes;
    void open(std::size_t input, std::uint64_t offset);

    const shard_plan& plan_;
    const plan_shard& shard_;
    tools::safe_output* names_map_;
    std::int64_t left_;
    std::size_t input_;
    std::unique_ptr<file_bytes> bytes_;
    std::unique_ptr<tools::line_reader> lines_;
    std::unique_ptr<fasta_to_stdin::fasta_reader> fasta_;
    fasta_to_stdin::name_table names_;
    fasta_to_stdin::fasta_record record_;
    int code_;
};

}  // namespace ts1_cli
