/*
 * Turns scored records into the files of a results folder. The constructor opens the chosen files
 * and writes the table heads; format then renders one record into a buffer per stream, write
 * appends a batch's buffers to their files, and finish adds the summary, closes the files and has
 * the page written. The stream numbers tie format to write: what is filled under a number is read
 * back under the same one. A file outside the chosen set stays a null pointer.
 */
#include "result_files.hpp"

#include "testingshift1/io/convert.hpp"
#include "testingshift1/report/html_page.hpp"
#include "record_sources.hpp"
#include "testingshift1/report/run_model.hpp"
#include "shard_plan.hpp"
#include "tables.hpp"

namespace ts1_cli {

result_files::result_files(ts1::io::results_folder& folder, const result_set& set, progress_line& progress)
    : folder_(folder), set_(set), progress_(progress) {
    if (set_.legacy) {
        tempor_ = &folder_.open(ts1::report::scan_table_name);
        report_ = &folder_.open(ts1::report::report_name);
        // The profile counts only inside the legacy set: with legacy false and profile true,
        // profile_ stays null and no STDOUT is opened.
        if (set_.profile) profile_ = &folder_.open(ts1::report::profile_name);
        names_ = &folder_.open(ts1::io::names_map_name);
    }
    sequences_ = &folder_.open(sequences_table_name);
    hits_ = &folder_.open(hits_table_name);
    gff3_ = &folder_.open(hits_gff3_name);
    if (set_.html) {
        page_ = &folder_.open(page_name);
        page_builder_ = std::make_unique<ts1::report::page_builder>(folder_.folder(), folder_.label(page_name));
    }

    // One buffer serves the three heads, so it is cleared between them; otherwise hits.tsv would
    // begin with the head of sequences.tsv.
    ts1::fields::buffer head;
    tables::sequences_head(head);
    sequences_->write(head.view());
    head.clear();
    tables::hits_head(head);
    hits_->write(head.view());
    head.clear();
    tables::gff3_head(head);
    gff3_->write(head.view());
}

void result_files::format(const ts1::scored_record& r, std::span<ts1::fields::buffer> out) const {
    const record_info info = unpack_info(r.rec.tag);
    tables::sequence_row(out[sequences_stream], r, info);
    tables::hit_rows(out[hits_stream], r, info);
    tables::gff3_features(out[gff3_stream], r, info);
    if (set_.html) {
        // The page's profile of each record, on the scoring threads; a line
        // feed ends it (the encoding has none of its own).
        thread_local std::string profile;
        // The string lives as long as its thread, so it still holds the previous record's profile
        // here.
        profile.clear();
        ts1::report::encode_scored_profile(profile, r.rec.seq.size(), r.result);
        ts1::fields::literal(out[page_stream], profile);
        ts1::fields::end_line(out[page_stream]);
    }
}

void result_files::write(const ts1::batch_output& b) {
    if (set_.legacy) {
        tempor_->write(b.scan_table);
        report_->write(b.report);
        if (profile_) profile_->write(b.profile);
    }
    sequences_->write(b.extra[sequences_stream]);
    hits_->write(b.extra[hits_stream]);
    gff3_->write(b.extra[gff3_stream]);
    if (set_.html) add_to_page(b);
    for (const ts1::record& r : b.records) residues_done_ += static_cast<std::int64_t>(r.seq.size());
    // The first argument is the number of the batch's last record: 50 records from number 101 on
    // give 150.
    progress_.update(b.first + static_cast<long>(b.records.size()) - 1, residues_done_);
}

// Walks the page stream in step with the records, since format ended each profile with one line
// feed. With the lines ab and cd, the first turn finds the feed at 2, hands over ab and drops
// three characters, which leaves cd for the second record.
void result_files::add_to_page(const ts1::batch_output& b) {
    std::string_view profiles = b.extra[page_stream];
    ts1::fields::buffer identifier;
    for (std::size_t i = 0; i < b.records.size(); ++i) {
        const ts1::record& rec = b.records[i];
        const record_info info = unpack_info(rec.tag);
        ts1::report::page_sequence s = ts1::report::scored_sequence(
            std::string_view(rec.name_field.data(), rec.name_field.size()), rec.seq.size(), b.results[i]);
        // The identifier as the names map holds it: the whole header, a
        // control character shown as a blank.
        identifier.clear();
        tables::text(identifier, info.header);
        s.identifier = identifier.view();
        s.original_length = info.original_length;
        const std::size_t end = profiles.find('\n');
        page_builder_->add(s, profiles.substr(0, end));
        profiles.remove_prefix(end + 1);
    }
}

void result_files::finish(const ts1::run_totals& totals, bool keep_names_map) {
    if (set_.legacy) {
        ts1::fields::buffer summary;
        ts1::report_summary(summary, totals);
        // The summary is the report's last text, so it goes in before the loop below closes that
        // file.
        report_->write(summary.view());
    }
    // The page is not in this list because write_page still has to fill it, and closes it itself.
    for (ts1::io::safe_output* f : {tempor_, report_, profile_, names_, sequences_, hits_, gff3_}) {
        if (f != nullptr) f->close();
    }
    if (page_ != nullptr) write_page(totals, keep_names_map);
    if (names_ != nullptr && !keep_names_map) folder_.discard(ts1::io::names_map_name);
}

void result_files::write_page(const ts1::run_totals& totals, bool with_identifiers) {
    ts1::report::page_options options;
    options.folder = folder_.folder().string();
    // The identifiers come from the names map when there is one.
    if (with_identifiers && names_ != nullptr) options.names_map = folder_.label(ts1::io::names_map_name);
    page_builder_->write(
        totals.responding, totals.with_repeat, with_identifiers, options,
        [this](std::string_view piece) { page_->write(piece); },
        [this](std::uint64_t done, std::uint64_t total) { progress_.writing(page_name, done, total); });
    page_->close();
    progress_.end_writing();
}

// Lists the names whatever set is chosen, because a folder may hold files of an earlier run with
// other options. A new result file needs its name here too.
std::vector<std::string> result_files::all_names() {
    return {ts1::report::scan_table_name,
            ts1::report::report_name,
            ts1::report::profile_name,
            ts1::io::names_map_name,
            sequences_table_name,
            hits_table_name,
            hits_gff3_name,
            page_name,
            manifest_name};
}

}  // namespace ts1_cli
