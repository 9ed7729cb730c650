/*
 * Feeds a scan the records of one shard, in run order, as a whole run would meet them. The
 * constructor checks the inputs, seeds the name table and encoder code from the plan and reads the
 * first record; next() then hands that record out and reads the others, crossing from one input to
 * the following one. Each record takes its name from the shared name table and moves the code on,
 * so records cannot be skipped or reordered. After the last one, a further next() checks that the
 * plan's following shard starts there.
 */
#include "shard_source.hpp"

#include <algorithm>

#include "testingshift1/error.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/io/convert.hpp"
#include "testingshift1/io/input_stream.hpp"
#include "record_sources.hpp"

namespace ts1_cli {

namespace {

std::string quoted_id(std::string_view id) { return ts1::quoted(id, {.mark = '\''}); }

}  // namespace

shard_source::shard_source(const shard_plan& plan, const plan_shard& shard, const std::string& plan_label)
    : plan_(plan),
      shard_(shard),
      plan_label_(plan_label),
      left_(shard.records()),
      input_(shard.input),
      code_(shard.code_in) {
    // Every input of the plan is checked, also those this shard never reads.
    for (const plan_input& in : plan_.inputs) check_unchanged(in, plan_label);
    names_.start_generating_at(shard_.next_generated);
    for (const auto& name : shard_.taken) names_.take(name);
    // An empty shard opens nothing, so fasta_ stays null; next() relies on that to skip the end
    // check.
    if (left_ > 0) open_first();
}

shard_source::~shard_source() = default;

void shard_source::write_names_map(ts1::io::safe_output& names_map) {
    names_map_ = &names_map;
    ts1::io::write_map_head(names_map);
}

void shard_source::plan_error(const std::string& what) const {
    throw ts1::error(plan_label_, shard_.line, "shard " + std::to_string(shard_.number) + ": " + what);
}

void shard_source::open(std::size_t input, std::uint64_t offset) {
    // Each reader is built on the one below it, so they are dropped from the top down before text_
    // is replaced.
    fasta_.reset();
    lines_.reset();
    const plan_input& in = plan_.inputs.at(input);
    text_ = std::make_unique<ts1::io::text_from_offset>(in.path, in.compressed, offset);
    lines_ = std::make_unique<ts1::io::line_reader>(*text_, in.path, ts1::io::fasta_lines);
    fasta_ = std::make_unique<ts1::io::fasta_reader>(*lines_);
}

// Opens the shard's input at its offset, which must start a header line:
// a '>' at the start of the text, after a line feed, or after the
// byte-order mark that opens the text.
void shard_source::open_first() {
    const std::uint64_t offset = shard_.offset;
    const std::string& path = plan_.inputs.at(shard_.input).path;
    // Opens a little before the offset, so that the byte in front of the header can be checked.
    // With a three-byte mark and offset 100, reading starts at byte 97, lead[2] is byte 99 and
    // lead[3] must be the '>'. At offset 0 there is nothing to step back over.
    const std::size_t back = static_cast<std::size_t>(std::min<std::uint64_t>(offset, ts1::io::byte_order_mark.size()));
    open(shard_.input, offset - back);
    const std::string_view lead = lines_->peek(back + 1).substr(0, back + 1);
    const std::string where = "byte " + std::to_string(offset) + " of " + path;
    if (lead.size() <= back) plan_error(where + " is at or past the end of its text");
    const bool line_start = back == 0 || lead[back - 1] == '\n' ||
                            (offset == ts1::io::byte_order_mark.size() && lead.starts_with(ts1::io::byte_order_mark));
    if (!line_start || lead[back] != '>') plan_error(where + " is not the start of a '>' header line");
    // The bytes before the offset are no part of the shard's lines.
    lines_->skip(back);
    if (!fasta_->next(record_)) plan_error(where + " starts no record");
    first_read_ = true;
    if (record_.identifier() != *shard_.first_id)
        plan_error("the record at " + where + " has the identifier " + quoted_id(record_.identifier()) + ", not " +
                   quoted_id(*shard_.first_id) + " as the plan has it");
}

bool shard_source::read_record() {
    // A loop, not a single test, because an input may hold no further record and the one after it
    // may be empty too.
    while (!fasta_->next(record_)) {
        if (input_ + 1 >= plan_.inputs.size()) return false;
        open(++input_, 0);
    }
    return true;
}

// The record after the shard's last must be the next shard's first, and
// after the last shard's, the inputs must end.
void shard_source::check_end() {
    // The 1-based number of this shard is the 0-based index of the one after it: shard 3 finds
    // shard 4 at shards[3]. An empty shard there has no first_id, so the inputs must end, just as
    // after the last shard.
    const auto next = static_cast<std::size_t>(shard_.number);
    const std::optional<std::string> expected =
        next < plan_.shards.size() ? plan_.shards[next].first_id : std::optional<std::string>();
    const bool more = read_record();
    const std::string after = "after its last record, " + std::to_string(shard_.last) + ", ";
    if (more && !expected)
        plan_error(after + "the inputs hold more records than the plan's " + std::to_string(plan_.records));
    if (!more && expected) plan_error(after + "the inputs end, but the plan has more records");
    if (more && record_.identifier() != *expected)
        plan_error(after + "comes " + quoted_id(record_.identifier()) + ", not " + quoted_id(*expected) +
                   ", the first record of shard " + std::to_string(next + 1));
}

bool shard_source::next(ts1::record& r) {
    if (left_ == 0) {
        // An empty shard reads nothing, so has nothing to check.
        if (!ended_ && fasta_) check_end();
        // Set so that calling next() again after the end does not read and compare another record.
        ended_ = true;
        return false;
    }
    // The constructor already read the first record into record_; reading again here would lose
    // it.
    if (first_read_) {
        first_read_ = false;
    } else if (!read_record()) {
        plan_error("the inputs end before its last record, " + std::to_string(shard_.last));
    }
    const ts1::io::name_field field = ts1::io::next_name_field(names_, *fasta_, record_);
    if (names_map_ != nullptr) ts1::io::write_map_line(*names_map_, field, record_);
    fill_record(r, field, record_, plan_.whole);
    // Must follow fill_record, as the code is carried over the sequence put into r, and the result
    // enters the next record.
    code_ = ts1::code_after(r.seq, code_);
    --left_;
    return true;
}

}  // namespace ts1_cli
