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
        if (set_.profile || set_.html) profile_ = &folder_.open(ts1::report::profile_name);
        names_ = &folder_.open(ts1::io::names_map_name);
    }
    sequences_ = &folder_.open(sequences_table_name);
    hits_ = &folder_.open(hits_table_name);
    gff3_ = &folder_.open(hits_gff3_name);
    if (set_.legacy && set_.html) page_ = &folder_.open(page_name);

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
    for (const ts1::record& r : b.records) residues_done_ += static_cast<std::int64_t>(r.seq.size());
    progress_.update(b.first + static_cast<long>(b.records.size()) - 1, residues_done_);
}

void result_files::finish(const ts1::run_totals& totals, bool keep_names_map) {
    if (set_.legacy) {
        ts1::fields::buffer summary;
        ts1::report_summary(summary, totals);
        report_->write(summary.view());
    }
    for (ts1::io::safe_output* f : {tempor_, report_, profile_, names_, sequences_, hits_, gff3_}) {
        if (f != nullptr) f->close();
    }
    if (page_ != nullptr) write_page(keep_names_map);
    if (names_ != nullptr && !keep_names_map) folder_.discard(ts1::io::names_map_name);
    if (profile_ != nullptr && !set_.profile) folder_.discard(ts1::report::profile_name);
}

void result_files::write_page(bool with_names_map) {
    ts1::report::run_labels labels = ts1::report::labels_in(folder_.shown());
    labels.names_map = folder_.label(ts1::io::names_map_name);
    ts1::report::run_paths paths{tempor_->written(), report_->written(), profile_->written(), std::nullopt};
    if (with_names_map) paths.names_map = names_->written();
    const ts1::report::run_data data = ts1::report::load_run_files(paths, labels);
    ts1::report::page_options options;
    options.folder = folder_.folder().string();
    if (with_names_map) options.names_map = labels.names_map;
    page_->write(ts1::report::render_page(data, options));
    page_->close();
}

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
