// The records of one shard of a plan: read from the byte offset of its
// first header, named and coded as the whole run would have them.
//
// The shard checks that the plan fits the inputs: its offset must start a
// header line, the record there must have the identifier the plan names,
// and the record after its last must be the next shard's first (or the
// inputs must end there), so that an offset moved to another record can
// neither lose records nor score them twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/io/safe_output.hpp"
#include "testingshift1/io/fasta_records.hpp"
#include "testingshift1/io/input_stream.hpp"
#include "testingshift1/io/name_table.hpp"
#include "shard_plan.hpp"
#include "testingshift1/testingshift1.hpp"

namespace ts1_cli {

class shard_source final : public ts1::record_source {
public:
    // Reads shard `shard` of `plan` (both must outlive the source) up to
    // its first record, so that a plan that does not fit the inputs is
    // known before anything is written. Throws ts1::error when an input
    // changed since the plan, and "PLAN: line N: shard I: ..." when the
    // shard's offset does not start the record the plan names.
    shard_source(const shard_plan& plan, const plan_shard& shard, const std::string& plan_label);
    ~shard_source() override;

    // Writes the names map lines, its column line first, to `names_map`
    // (not owned); to be called before the first next(), if at all.
    void write_names_map(ts1::io::safe_output& names_map);

    // Throws ts1::error naming the input and line of malformed FASTA, and
    // "PLAN: line N: shard I: ..." when the inputs do not hold the shard's
    // records where the plan puts them.
    bool next(ts1::record& r) override;

    // The encoder code after the records read so far.
    int code_out() const { return code_; }

private:
    void open(std::size_t input, std::uint64_t offset);
    void open_first();
    bool read_record();  // the next record of the inputs into record_; false at their end
    void check_end();
    [[noreturn]] void plan_error(const std::string& what) const;

    const shard_plan& plan_;
    const plan_shard& shard_;
    std::string plan_label_;
    ts1::io::safe_output* names_map_ = nullptr;
    std::int64_t left_;
    std::size_t input_;
    bool first_read_ = false;  // the first record is in record_, not yet handed out
    bool ended_ = false;
    std::unique_ptr<ts1::io::text_from_offset> text_;
    std::unique_ptr<ts1::io::line_reader> lines_;
    std::unique_ptr<ts1::io::fasta_reader> fasta_;
    ts1::io::name_table names_;
    ts1::io::fasta_record record_;
    int code_;
};

}  // namespace ts1_cli
