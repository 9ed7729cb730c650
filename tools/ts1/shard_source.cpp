#include "shard_source.hpp"

#include <unistd.h>

#include "common/tool_error.hpp"
#include "convert.hpp"
#include "record_sources.hpp"

namespace ts1_cli {

// An input file read from a byte offset on.
class shard_source::file_bytes final : public tools::byte_source {
public:
    file_bytes(const std::string& path, std::uint64_t offset) : file_(path, path) {
        if (::lseek(file_.descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0)
            throw tools::tool_error(tools::with_reason(path + ": cannot seek to byte " + std::to_string(offset), errno));
    }
    std::size_t read(std::span<char> into) override { return file_.read(into); }

private:
    tools::input_file file_;
};

shard_source::shard_source(const shard_plan& plan, const plan_shard& shard, const std::string& plan_label,
                           tools::safe_output* names_map)
    : plan_(plan), shard_(shard), names_map_(names_map), left_(shard.records()), input_(shard.input),
      code_(shard.code_in) {
    for (const plan_input& in : plan_.inputs) check_unchanged(in, plan_label);
    names_.start_generating_at(shard_.next_generated);
    for (const auto& name : shard_.taken) names_.take(name);
    if (names_map_ != nullptr) fasta_to_stdin::write_map_head(*names_map_);
}

shard_source::~shard_source() = default;

void shard_source::open(std::size_t input, std::uint64_t offset) {
    fasta_.reset();
    lines_.reset();
    const std::string& path = plan_.inputs.at(input).path;
    bytes_ = std::make_unique<file_bytes>(path, offset);
    lines_ = std::make_unique<tools::line_reader>(*bytes_, path, fasta_to_stdin::fasta_lines);
    fasta_ = std::make_unique<fasta_to_stdin::fasta_reader>(*lines_);
}

bool shard_source::next(ts1::record& r) {
    if (left_ == 0) return false;
    if (!fasta_) open(input_, shard_.offset);
    while (!fasta_->next(record_)) {
        if (++input_ >= plan_.inputs.size())
            throw tools::tool_error(plan_.inputs.back().path + ": ends before the last record of shard " +
                                    std::to_string(shard_.number));
        open(input_, 0);
    }
    const fasta_to_stdin::name_field field = fasta_to_stdin::next_name_field(names_, *fasta_, record_);
    if (names_map_ != nullptr) fasta_to_stdin::write_map_line(*names_map_, field, record_);
    fill_record(r, field, record_, plan_.whole);
    code_ = ts1::code_after(r.seq, code_);
    --left_;
    return true;
}

}  // namespace ts1_cli
