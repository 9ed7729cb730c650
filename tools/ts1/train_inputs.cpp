/*
 * Turns a labelled-sites file into a site_list and feeds FASTA proteins to repeated passes.
 * read_sites takes the first line to choose a parser, and that parser carries on with the same
 * line_reader, so its errors and stored line numbers refer to the whole file. fasta_proteins opens
 * its file on construction, but next may be called only after restart, which creates the FASTA
 * reader.
 */
#include "train_inputs.hpp"

#include <vector>

#include "testingshift1/io/fasta_records.hpp"
#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/io/percent.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/io/convert.hpp"
#include "common/options.hpp"

namespace ts1_cli {

namespace {

constexpr std::string_view gff3_mark = "##gff-version 3";
constexpr ts1::io::line_rule site_lines{ts1::io::line_end::crlf_or_lf, ts1::io::last_line::may_lack_lf};

// The fields are views into line and last only as long as its text. Empty fields are kept: "a",
// tab, tab, "b" gives three.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

long position_of(std::string_view text, const ts1::io::line_reader& lines, std::string_view column) {
    const std::optional<long> v = tools::whole_number<long>(text);
    if (!v) lines.fail(std::string(column) + " " + ts1::quoted(text, {.mark = '\''}) + " is not a whole number");
    return *v;
}

void read_table(ts1::io::line_reader& lines, std::string_view header, ts1::site_list& out) {
    const std::vector<std::string_view> names = split_tabs(header);
    // The column count, one past the last index, stands for "not found". With several columns of
    // the same name the last one wins.
    std::size_t id_col = names.size(), pos_col = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "identifier") id_col = i;
        if (names[i] == "position") pos_col = i;
    }
    if (id_col == names.size() || pos_col == names.size())
        lines.fail("the header row names no column 'identifier' and 'position' (nor is this GFF3)");
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty()) continue;
        const std::vector<std::string_view> f = split_tabs(line);
        // Equal counts also keep id_col and pos_col within f.
        if (f.size() != names.size())
            lines.fail("has " + std::to_string(f.size()) + " fields, the header row " + std::to_string(names.size()));
        if (f[id_col].empty()) lines.fail("the identifier is empty");
        out.sites.push_back({std::string(f[id_col]), position_of(f[pos_col], lines, "position"), lines.line_number()});
    }
}

void read_gff3(ts1::io::line_reader& lines, const std::optional<std::string>& type, ts1::site_list& out) {
    std::string_view line;
    while (lines.next(line)) {
        // Must come before the skipping of '#' lines, which would swallow this marker and leave
        // the sequence lines after it to be parsed as features.
        if (line == "##FASTA") return;
        if (line.empty() || line.starts_with('#')) continue;
        const std::vector<std::string_view> f = split_tabs(line);
        // Checked before the type filter, so a malformed line fails even when its type is not
        // wanted.
        if (f.size() != 9) lines.fail("a GFF3 feature has 9 tab-separated columns, not " + std::to_string(f.size()));
        if (type && f[2] != *type) continue;
        // GFF3 escapes special characters in the seqid: "a%20b" becomes "a b".
        const std::optional<std::string> id = ts1::io::percent_decoded(f[0]);
        if (!id || id->empty())
            lines.fail("the seqid " + ts1::quoted(f[0], {.mark = '\''}) + " is not a percent-encoded name");
        out.sites.push_back({*id, position_of(f[3], lines, "start"), lines.line_number()});
    }
}

}  // namespace

int exclude_option(const std::string& text) { return tools::number_option<int>("exclude", text, 0, 1000); }

ts1::site_list read_sites(const std::string& path, const std::optional<std::string>& feature_type) {
    ts1::input_file file(path, path);
    ts1::io::line_reader lines(file, path, site_lines);
    ts1::site_list out{path, {}};
    std::string_view first;
    if (!lines.next(first)) throw ts1::error(path + ": is empty: it needs a header row or GFF3");
    // A table saved by a spreadsheet may open with a byte-order mark.
    if (first.starts_with(ts1::io::byte_order_mark)) first.remove_prefix(ts1::io::byte_order_mark.size());
    // Only the start of the line is compared, so a longer version such as 3.1.26 also counts as
    // GFF3.
    if (first.starts_with(gff3_mark)) {
        read_gff3(lines, feature_type, out);
    } else {
        // A table has no feature types, so the option is refused rather than silently ignored.
        if (feature_type) lines.fail("--feature-type needs GFF3, which starts with '##gff-version 3'");
        read_table(lines, first, out);
    }
    return out;
}

fasta_proteins::fasta_proteins(std::string path) : path_(std::move(path)) {
    stream_ = std::make_unique<ts1::io::input_stream>(path_, read_);  // fails here when it cannot be opened
}

fasta_proteins::~fasta_proteins() {
    // fasta_ was built on *stream_, so it goes before the stream is stopped and destroyed; restart
    // keeps the same order.
    fasta_.reset();
    if (stream_) stream_->stop();
}

void fasta_proteins::restart() {
    fasta_.reset();
    if (stream_) stream_->stop();
    stream_ = std::make_unique<ts1::io::input_stream>(path_, read_);
    stream_->start();
    fasta_ = std::make_unique<ts1::io::fasta_input>(*stream_);
    cut_ = 0;
}

bool fasta_proteins::next(ts1::protein& p) {
    if (!fasta_->next(record_)) return false;
    p.identifier.assign(record_.identifier());
    p.line = record_.line;
    // Swapping hands over the residues without copying them and leaves the caller's old buffer in
    // record_.
    p.residues.swap(record_.residues);
    p.length = 0;
    // length stays 0 for a protein within the limit; for a longer one it holds the residue count
    // before the trim. Exactly max_residues is not a cut.
    if (static_cast<std::int64_t>(p.residues.size()) > ts1::io::max_residues) {
        p.length = p.residues.size();
        p.residues.resize(static_cast<std::size_t>(ts1::io::max_residues));
        ++cut_;
    }
    return true;
}

std::optional<ts1::file_id> fasta_proteins::id() const { return stream_->raw().id(); }

}  // namespace ts1_cli
