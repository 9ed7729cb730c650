// The scan's tables: sequences.tsv, hits.tsv and hits.gff3, one record's
// rows at a time, formatted into byte buffers (nothing here writes a file).
//
// Tables are tab-separated with one header row of lower_snake_case names,
// no quoting, an empty field where there is no value and line feeds. A
// score is the shortest text that reads back to the same float.
#pragma once

#include <cstdint>
#include <string_view>

#include "record_sources.hpp"
#include "testingshift1/testingshift1.hpp"

namespace ts1_cli::tables {

using ts1::fields::buffer;

// The field kinds of the tables.
void text(buffer& out, std::string_view s);  // a tab or other control character shows as a blank
void integer(buffer& out, std::int64_t v);
void score(buffer& out, float v);                 // shortest round-trip text
void gff_seqid(buffer& out, std::string_view s);  // GFF3 column 1, percent-escaped

using ts1::centre_of_window;
using ts1::window_of_hit;

void sequences_head(buffer& out);
// number, identifier, description, length scored, original length, hits,
// hit sum, responding, repeat distance and start (the centre of its first hit).
void sequence_row(buffer& out, const ts1::scored_record& r, const record_info& info);

void hits_head(buffer& out);
// One row per hit: number, identifier, window centre, score, upper and lower shift.
void hit_rows(buffer& out, const ts1::scored_record& r, const record_info& info);

void gff3_head(buffer& out);
// One feature per hit window (the residues its best shift pattern reads)
// and one for the repeat (from the centre of its first hit to that of its
// third), with the full identifier as seqid (the record's name when its
// identifier is empty).
void gff3_features(buffer& out, const ts1::scored_record& r, const record_info& info);

}  // namespace ts1_cli::tables
