/*
 * Hands out the records of several inputs as one sequence, whether they are FASTA or sequence
 * files. scan_source opens one input at a time, chooses its reader from the format given or
 * detected, and moves to the next input when that reader runs dry. Each record carries its
 * identifier, description, header and original length in its tag, packed by pack_info and taken
 * apart again by unpack_info.
 */
#include "record_sources.hpp"

#include <algorithm>
#include <cstring>

#include "testingshift1/io/convert.hpp"

namespace ts1_cli {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A line as fasta-to-stdin writes it: the name field with ">" in its
// marker column, blanks up to the residues, then residue letters.
bool is_sequence_line(std::string_view line) {
    // The marker column counts from 1, the string index from 0, hence the - 1 below. A line must
    // reach past `residues_from`, so a name without any residue does not qualify.
    constexpr auto residues_from = static_cast<std::size_t>(ts1::residue_offset(ts1::io::marker_column));
    constexpr auto marker_at = static_cast<std::size_t>(ts1::io::marker_column - 1);
    if (line.size() <= residues_from || line[marker_at] != '>') return false;
    const std::string_view gap = line.substr(ts1::name_width, residues_from - ts1::name_width);
    if (gap.find_first_not_of(' ') != std::string_view::npos) return false;
    return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(residues_from), line.end(), is_letter);
}

// Strips blanks only, no tabs. Once a first non-blank is found a last one exists too, so the
// length is sound: "  AB " has them at 2 and 3, which gives 2 characters.
std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

constexpr std::size_t length_bytes = sizeof(std::int64_t);
constexpr std::size_t size_bytes = sizeof(std::uint32_t);

}  // namespace

input_format detect_format(std::string_view head) {
    const std::size_t end = head.find('\n');
    std::string_view first = head.substr(0, end);
    if (first.ends_with('\r')) first.remove_suffix(1);
    if (!is_sequence_line(first)) return input_format::fasta;
    // With nothing seen after the first line, that line alone decides.
    if (end == std::string_view::npos || end + 1 == head.size()) return input_format::sequence_file;
    // A FASTA header can happen to look like a sequence line, but residues follow it, whereas the
    // next line of a sequence file starts with ">" again.
    return head[end + 1] == '>' ? input_format::sequence_file : input_format::fasta;
}

// The tag holds the original length, the identifier's and the header's
// sizes, the identifier, the description and the header, in this order.
void pack_info(std::string& tag, std::string_view identifier, std::string_view description,
               std::int64_t original_length, std::string_view header) {
    const auto id_size = static_cast<std::uint32_t>(identifier.size());
    const auto header_size = static_cast<std::uint32_t>(header.size());
    // Cuts a reused tag back to its fixed part of 8 + 2 * 4 = 16 bytes, which the copies
    // overwrite, so that the texts are appended right behind it.
    tag.resize(length_bytes + 2 * size_bytes);
    std::memcpy(tag.data(), &original_length, length_bytes);
    std::memcpy(tag.data() + length_bytes, &id_size, size_bytes);
    std::memcpy(tag.data() + length_bytes + size_bytes, &header_size, size_bytes);
    tag.append(identifier).append(description).append(header);
}

// Needs a tag made by pack_info. The description's size is not stored; it is what the others
// leave. For 35 bytes of text with a header of 20 and an identifier of 5, the last 20 are the
// header, the first 5 the identifier and the 10 between them the description.
record_info unpack_info(const std::string& tag) {
    record_info info;
    std::uint32_t id_size = 0;
    std::uint32_t header_size = 0;
    std::memcpy(&info.original_length, tag.data(), length_bytes);
    std::memcpy(&id_size, tag.data() + length_bytes, size_bytes);
    std::memcpy(&header_size, tag.data() + length_bytes + size_bytes, size_bytes);
    std::string_view text = std::string_view(tag).substr(length_bytes + 2 * size_bytes);
    info.header = text.substr(text.size() - header_size);
    text.remove_suffix(header_size);
    info.identifier = text.substr(0, id_size);
    info.description = text.substr(id_size);
    return info;
}

// The length is taken before the swap, after which fr.residues holds the record's old buffer. The
// result tells whether the sequence is longer than max_residues, also when `whole` keeps all of
// it; the tag keeps the uncut length.
bool fill_record(ts1::record& r, const ts1::io::name_field& field, ts1::io::fasta_record& fr, bool whole) {
    ts1::read_name(std::string_view(field.data(), field.size()), r);
    const auto length = static_cast<std::int64_t>(fr.residues.size());
    pack_info(r.tag, fr.identifier(), fr.description(), length, fr.header);

    // The residues move into the record; the reader refills the old buffer.
    r.seq.swap(fr.residues);
    const bool cut = length > ts1::io::max_residues;
    if (!whole && cut) r.seq.resize(static_cast<std::size_t>(ts1::io::max_residues));
    return cut;
}

scan_source::scan_source(std::vector<std::unique_ptr<ts1::io::input_stream>>& inputs, input_format format, bool whole,
                         ts1::io::safe_output* names_map)
    : inputs_(inputs), format_(format), whole_(whole), names_map_(names_map) {
    if (names_map_ != nullptr) ts1::io::write_map_head(*names_map_);
}

scan_source::~scan_source() = default;

void scan_source::open(ts1::io::input_stream& in) {
    // The stream is started before its head is looked at. Exactly one of the two readers exists
    // while an input is open, and next() tells the format by which one it is.
    in.start();
    const input_format format = format_ == input_format::automatic ? detect_format(in.head()) : format_;
    current_ = &in;
    if (format == input_format::sequence_file) {
        counts_.sequence_files = true;
        sequence_file_ = std::make_unique<ts1::sequence_reader>(in);
    } else {
        fasta_ = std::make_unique<ts1::io::fasta_input>(in);
    }
}

void scan_source::close() {
    // The readers were built on the stream, so they go before it is stopped.
    fasta_.reset();
    sequence_file_.reset();
    current_->stop();
    current_ = nullptr;
}

// Loops because an input may hold no record at all: it is closed and the next one opened. After
// the last input current_ stays null and next_input_ at the end, so further calls return false
// again.
bool scan_source::next(ts1::record& r) {
    for (;;) {
        if (current_ == nullptr) {
            if (next_input_ == inputs_.size()) return false;
            open(*inputs_[next_input_++]);
        }
        if (fasta_ ? fasta_->next(fasta_record_) : sequence_file_->next(r)) break;
        close();
    }
    if (fasta_) {
        from_fasta(r);
    } else {
        from_sequence_file(r);
    }
    ++counts_.records;
    return true;
}

void scan_source::from_fasta(ts1::record& r) {
    // names_ lives as long as the source, so names are made with regard to the earlier inputs too.
    // The map line is written before fill_record swaps the residues out of fasta_record_.
    const ts1::io::name_field field = ts1::io::next_name_field(names_, fasta_->records(), fasta_record_);
    if (names_map_ != nullptr) ts1::io::write_map_line(*names_map_, field, fasta_record_);
    if (fill_record(r, field, fasta_record_, whole_)) ++counts_.cut;
}

void scan_source::from_sequence_file(ts1::record& r) {
    const std::string_view field(r.name_field.data(), r.name_field.size());
    std::string_view identifier = trimmed(field);
    // Blanks are trimmed again once the marker is gone, so a field "> AB  " gives "AB". A field
    // without the marker is used as it stands.
    if (identifier.starts_with('>')) identifier = trimmed(identifier.substr(1));
    const auto length = static_cast<std::int64_t>(r.seq.size());
    pack_info(r.tag, identifier, {}, length);
}

}  // namespace ts1_cli
