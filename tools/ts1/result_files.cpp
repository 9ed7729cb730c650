#include "result_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "convert.hpp"
#include "html_page.hpp"
#include "record_sources.hpp"
#include "run_model.hpp"
#include "tables.hpp"

namespace ts1_cli {

namespace {

std::string path_in(const std::filesystem::path& folder, const char* name) { return (folder / name).string(); }

void open(std::optional<tools::safe_output>& file, const std::filesystem::path& folder, const char* name,
          std::span<const tools::input_id> inputs) {
    file.emplace(path_in(folder, name), inputs);
}

// Removes a file of an earlier run (a link only as the link itself);
// anything else under that name is left alone.
void remove_stale(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) ::unlink(path.c_str());
}

}  // namespace

result_files::result_files(const std::filesystem::path& folder, const result_set& set,
                           std::span<const tools::input_id> inputs, progress_line& progress)
    : folder_(folder), set_(set), progress_(progress) {
    if (set_.legacy) {
        open(tempor_, folder_, report_html::scan_table_name, inputs);
        open(report_, folder_, report_html::report_name, inputs);
        if (set_.profile || set_.html) open(profile_, folder_, report_html::profile_name, inputs);
        open(names_, folder_, fasta_to_stdin::names_map_name, inputs);
    }
    open(sequences_, folder_, sequences_table_name, inputs);
    open(hits_, folder_, hits_table_name, inputs);
    open(gff3_, folder_, hits_gff3_name, inputs);
    if (set_.legacy && set_.html) open(page_, folder_, page_name, inputs);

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
    // The residues of each record, for the progress line.
    const auto residues = static_cast<std::int64_t>(r.rec.seq.size());
    std::memcpy(out[residues_stream].extend(sizeof residues), &residues, sizeof residues);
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
    const std::string_view counts = b.extra[residues_stream];
    for (std::size_t at = 0; at + sizeof(std::int64_t) <= counts.size(); at += sizeof(std::int64_t)) {
        std::int64_t residues = 0;
        std::memcpy(&residues, counts.data() + at, sizeof residues);
        residues_done_ += residues;
    }
    progress_.update(b.first + static_cast<long>(b.records) - 1, residues_done_);
}

std::vector<tools::safe_output*> result_files::kept(bool keep_names_map) {
    std::vector<tools::safe_output*> files;
    for (auto* f : {&tempor_, &report_, &names_, &sequences_, &hits_, &gff3_}) {
        if (*f && (f != &names_ || keep_names_map)) files.push_back(&**f);
    }
    if (profile_ && set_.profile) files.push_back(&*profile_);
    return files;
}

void result_files::finish(const ts1::run_totals& totals, bool keep_names_map) {
    if (set_.legacy) {
        ts1::fields::buffer summary;
        ts1::report_summary(summary, totals);
        report_->write(summary.view());
    }
    std::vector<tools::safe_output*> files = kept(keep_names_map);
    for (tools::safe_output* f : files) f->close();
    if (profile_) profile_->close();
    if (page_) {
        write_page(keep_names_map);
        files.push_back(&*page_);
    }
    for (tools::safe_output* f : files) f->commit();
    for (const std::string& name : all_names()) {
        bool written = false;
        for (const tools::safe_output* f : files) written = written || f->label() == path_in(folder_, name.c_str());
        if (!written) remove_stale(folder_ / name);
    }
}

void result_files::write_page(bool with_names_map) {
    report_html::run_labels labels = report_html::labels_in(folder_);
    labels.names_map = path_in(folder_, fasta_to_stdin::names_map_name);
    report_html::run_paths paths{tempor_->written(), report_->written(), profile_->written(), std::nullopt};
    if (with_names_map) paths.names_map = names_->written();
    const report_html::run_data data = report_html::load_run_files(paths, labels);
    report_html::page_options options;
    options.folder = folder_.string();
    if (with_names_map) options.names_map = labels.names_map;
    page_->write(report_html::render_page(data, options));
    page_->close();
}

std::vector<std::string> result_files::all_names() {
    return {report_html::scan_table_name,
            report_html::report_name,
            report_html::profile_name,
            fasta_to_stdin::names_map_name,
            sequences_table_name,
            hits_table_name,
            hits_gff3_name,
            page_name};
}

}  // namespace ts1_cli
