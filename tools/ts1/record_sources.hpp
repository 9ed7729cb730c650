// The records of a scan: every input in turn, FASTA or the program's
// sequence file, as records of the run. FASTA records become what
// fasta-to-stdin writes and testingShift1 then reads: the same name field,
// and the residues cut where the sequence line's read limit cuts them
// (whole with `whole`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/io/safe_output.hpp"
#include "testingshift1/io/convert.hpp"
#include "testingshift1/io/fasta_input.hpp"
#include "testingshift1/io/fasta_records.hpp"
#include "testingshift1/io/input_stream.hpp"
#include "testingshift1/io/name_table.hpp"
#include "testingshift1/testingshift1.hpp"

namespace ts1_cli {

enum class input_format {
    automatic,      // told by the content: see detect_format
    fasta,          // FASTA, read by fasta-to-stdin's rules
    sequence_file,  // the program's sequence file, one record per line
};

// The format of a text whose first bytes are `head` (at least its first two
// lines, unless the text ends sooner). A sequence file as fasta-to-stdin
// writes it: the first line is ">", five name characters, a blank and
// letters, and the next line, if any, starts with ">" too. Such text is no
// valid FASTA (its first record would have no residues); everything else
// counts as FASTA.
input_format detect_format(std::string_view head);

// What a record carries through the run for the tables, packed into its tag.
struct record_info {
    std::string_view identifier;       // the header up to its first blank or tab
    std::string_view description;      // the rest of the header after the blanks and tabs that follow
    std::int64_t original_length = 0;  // residues of the record in its input
    std::string_view header;           // the whole header, as the names map shows it (a FASTA record's)
};
void pack_info(std::string& tag, std::string_view identifier, std::string_view description,
               std::int64_t original_length, std::string_view header = {});
record_info unpack_info(const std::string& tag);

// Makes `r` the record of FASTA record `fr` named `field`: its name, its
// tag and its residues (taken from `fr`), cut where the sequence line's
// read limit cuts them unless `whole`. Returns whether the record is longer
// than that limit.
bool fill_record(ts1::record& r, const ts1::io::name_field& field, ts1::io::fasta_record& fr, bool whole);

struct source_counts {
    std::int64_t records = 0;
    std::int64_t cut = 0;         // records longer than the sequence file holds (scored cut, unless whole)
    bool sequence_files = false;  // an input was a sequence file
};

class scan_source final : public ts1::record_source {
public:
    // Reads `inputs` in order (not owned). `names_map`, when not null, gets
    // fasta-to-stdin's names map lines of the FASTA records (its column
    // line first).
    scan_source(std::vector<std::unique_ptr<ts1::io::input_stream>>& inputs, input_format format, bool whole,
                ts1::io::safe_output* names_map);
    ~scan_source() override;

    // Throws ts1::error naming the input, and for FASTA the line and
    // column, of what cannot be read.
    bool next(ts1::record& r) override;

    const source_counts& counts() const { return counts_; }

private:
    void open(ts1::io::input_stream& in);
    void close();
    void from_fasta(ts1::record& r);
    void from_sequence_file(ts1::record& r);

    std::vector<std::unique_ptr<ts1::io::input_stream>>& inputs_;
    input_format format_;
    bool whole_;
    ts1::io::safe_output* names_map_;
    std::size_t next_input_ = 0;
    ts1::io::input_stream* current_ = nullptr;

    std::unique_ptr<ts1::io::fasta_input> fasta_;
    std::unique_ptr<ts1::sequence_reader> sequence_file_;
    ts1::io::name_table names_;  // one table for the whole run, as one sequence file has
    ts1::io::fasta_record fasta_record_;
    source_counts counts_;
};

}  // namespace ts1_cli
