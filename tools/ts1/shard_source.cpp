#include "shard_source.hpp"

#include <unistd.h>

#include "common/tool_error.hpp"
#include "convert.hpp"
#include "input_stream.hpp"
#include "record_sources.hpp"

namespace ts1_cli {

// An input's text from a byte offset on: a plain file seeks there, a
// compressed one is decompressed from its start and the text before the
// offset dropped (gzip streams cannot be entered in the middle).
class shard_source::file_bytes final : public tools::byte_source {
public:
    file_bytes(const plan_input& in, std::uint64_t offset) {
        if (!in.compressed) {
            file_ = std::make_unique<tools::input_file>(in.path, in.path);
            if (::lseek(file_->descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0)
                throw tools::tool_error(
                    tools::with_reason(in.path + ": cannot seek to byte " + std::to_string(offset), errno));
            return;
        }
        text_ = std::make_unique<input_stream>(in.path, taken_);
        text_->start();
        std::vector<char> skip(std::size_t{1} << 20);
        for (std::uint64_t left = offset; left > 0;) {
            const std::size_t want = left < skip.size() ? static_cast<std::size_t>(left) : skip.size();
            const std::size_t got = text_->read(std::span<char>(skip.data(), want));
            if (got == 0)
                throw tools::tool_error(in.path + ": ends before byte " + std::to_string(offset) + " of its text");
            left -= got;
        }
    }
    ~file_bytes() override {
        if (text_) text_->stop();
    }
    std::size_t read(std::span<char> into) override { return file_ ? file_->read(into) : text_->read(into); }

private:
    input_progress taken_;
    std::unique_ptr<tools::input_file> file_;
    std::unique_ptr<input_stream> text_;
};

shard_source::shard_source(const shard_plan& plan, const plan_shard& shard, const std::string& plan_label,
                           tools::safe_output* names_map)
    : plan_(plan),
      shard_(shard),
      names_map_(names_map),
      left_(shard.records()),
      input_(shard.input),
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
    bytes_ = std::make_unique<file_bytes>(plan_.inputs.at(input), offset);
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
