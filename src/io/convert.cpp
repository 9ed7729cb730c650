/*
 * Turns FASTA records into fixed-column sequence lines under generated names, and writes a map
 * from each name back to the original header and length. Records are handled one at a time, and
 * each gets its sequence line and its map line in the same turn, so both outputs keep the input
 * order. Overlong records are counted and warned about but still written whole.
 */
#include "testingshift1/io/convert.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "testingshift1/io/names_map.hpp"
#include "testingshift1/io/name_table.hpp"

namespace ts1::io {

namespace {

// 24 characters are enough: the longest value, the lowest 64-bit integer, takes 20 with its sign.
// to_chars therefore cannot run out of room, and its error code is not looked at.
void write_number(ts1::io::safe_output& out, std::int64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The marker and the name must fill the field exactly, or field_of would leave columns unset or
// write past its end.
static_assert(marker_column + std::tuple_size_v<record_name> == ts1::name_width);

// marker_column counts from 1, so the '>' goes at index marker_column - 1 and the name starts
// right behind it.
name_field field_of(const record_name& name) {
    name_field field{};
    field[marker_column - 1] = '>';
    for (std::size_t i = 0; i < name.size(); ++i) field[i + marker_column] = name[i];
    return field;
}

void write_sequence_line(ts1::io::safe_output& out, const name_field& field, const fasta_record& r) {
    out.write(std::string_view(field.data(), field.size()));
    // The columns between the name field and the residues belong to neither.
    for (int c = ts1::name_width; c < ts1::residue_offset(marker_column); ++c) out.write(' ');
    out.write(r.residues);
    out.write('\n');
}

}  // namespace

// fail_at must not return here, since the name is dereferenced straight after.
name_field next_name_field(name_table& names, fasta_reader& records, const fasta_record& r) {
    const auto name = names.assign(r.identifier());
    if (!name) {
        records.lines().fail_at(r.line, record_label(r.number, r.identifier()) + " needs a generated name, but all " +
                                            std::to_string(generated_name_count) +
                                            " of them (~0001 to ~zzzz) are taken");
    }
    return field_of(*name);
}

void write_map_head(ts1::io::safe_output& map) {
    map.write(ts1::io::names_map_header);
    map.write('\n');
}

void write_map_line(ts1::io::safe_output& map, const name_field& field, const fasta_record& r) {
    map.write(std::string_view(field.data(), field.size()));
    map.write('\t');
    // The map has tab-separated columns; a tab or other control character
    // of the header shows there as a blank.
    const std::string_view header = r.header;
    std::size_t run = 0;  // start of the current run of text
    for (std::size_t i = 0; i < header.size(); ++i) {
        const auto u = static_cast<unsigned char>(header[i]);
        // Text between such characters is written in one piece: "ab", a tab and "c" go out as
        // "ab", a blank and "c". The last run has no character to end it and is written after the
        // loop.
        if (!shown_as_blank(u)) continue;
        map.write(header.substr(run, i - run));
        map.write(' ');
        run = i + 1;
    }
    map.write(header.substr(run));
    map.write('\t');
    write_number(map, static_cast<std::int64_t>(r.residues.size()));
    map.write('\n');
}

totals convert(fasta_reader& records, ts1::io::safe_output& out, ts1::io::safe_output& map, std::ostream& warn) {
    name_table names;
    totals t;
    write_map_head(map);
    fasta_record r;
    // The same record object is refilled each turn, so nothing may keep a view of its header or
    // residues beyond the turn.
    while (records.next(r)) {
        ++t.records;
        const name_field field = next_name_field(names, records, r);
        write_sequence_line(out, field, r);
        write_map_line(map, field, r);
        const auto length = static_cast<std::int64_t>(r.residues.size());
        if (length > max_residues) {
            ++t.too_long;
            warn << "fasta-to-stdin: warning: " << records.lines().name() << ": line " << r.line << ": "
                 << record_label(r.number, r.identifier()) << ", written as '"
                 << std::string_view(field.data(), field.size()) << "', has " << length
                 << " residues; testingShift1 reads only the first " << max_residues << '\n';
        }
    }
    return t;
}

}  // namespace ts1::io
