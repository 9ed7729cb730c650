/*
 * Collects a run sequence by sequence and writes it as one HTML page that carries its own data.
 * add puts each value, already in JSON form, into the store of its column and the coded profile
 * into a store for profiles; write then sends the head, the summary, the columns as JSON arrays,
 * the profiles and the script, in that order. The order of the add calls gives the index that all
 * arrays share. A text_store can move its text to a temporary file, so a long run need not stay in
 * memory. encode_scored_profile and scored_sequence prepare the input of add from a computed
 * result.
 */
#include "testingshift1/report/page_builder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "page_assets.hpp"
#include "testingshift1/fields.hpp"
#include "testingshift1/error.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/report/run_model.hpp"
#include "testingshift1/reports.hpp"

namespace ts1::report {

namespace {

constexpr std::size_t chunk_bytes = std::size_t{1} << 20;   // profile text per <script> element
constexpr std::size_t store_buffer = std::size_t{1} << 20;  // text kept before it goes to the file

// The value a fixed-point field of `width` columns and `decimals` decimals
// shows for v, in units of its last decimal: the field as the run's files
// hold it, read back. Throws std::logic_error for a value the field cannot
// show (asterisks, or not a number), which no result of a run has.
std::int64_t shown_scaled(float v, int width, int decimals) {
    // One buffer per thread is kept between calls to save allocations, so it must be cleared
    // before each use.
    thread_local ts1::fields::buffer text;
    text.clear();
    ts1::fields::fixed_field(text, v, width, decimals);
    std::int64_t value = 0;
    bool negative = false;
    for (const char c : text.view()) {
        if (c >= '0' && c <= '9') {
            // The point is skipped and the digits run together, which gives the value in units of
            // the last decimal: " 0.41" yields 41 and "-1.50" yields -150.
            value = value * 10 + (c - '0');
        } else if (c == '-') {
            negative = true;
        } else if (c != ' ' && c != '.') {
            throw std::logic_error("a score that its field cannot show");
        }
    }
    return negative ? -value : value;
}

// The widest a hit sum is read with: any sum of a run fits, and the digits
// are those of the scan table's narrower field whenever that holds it.
constexpr int sum_width = 20;

void append_number(std::string& out, std::int64_t v) { out += std::to_string(v); }

template <typename T>
void append_number_array(std::string& out, const char* key, const std::vector<T>& values) {
    // The key is copied without escaping, so it must be a plain name. An empty vector gives
    // "key":[].
    out += '"';
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        append_number(out, static_cast<std::int64_t>(values[i]));
    }
    out += ']';
}

// Nothing is escaped here: the callers pass fixed ids and labels, and values that are formatted
// numbers.
std::string summary_item(const char* id, const char* label, const std::string& value) {
    return std::string("<div><dt>") + label + "</dt><dd id=\"" + id + "\">" + value + "</dd></div>\n";
}

// Page text gathered between the parts copied from the stores.
class page_text {
public:
    // Keeps a reference to out and no copy, so the function must outlive this object.
    explicit page_text(const std::function<void(std::string_view)>& out) : out_(out) {}
    // write holds on to this reference for its whole run. flush clears the string but keeps the
    // object, so the reference stays good.
    std::string& text() { return text_; }
    void flush() {
        if (!text_.empty()) out_(text_);
        text_.clear();
    }

private:
    const std::function<void(std::string_view)>& out_;
    std::string text_;
};

}  // namespace

text_store::text_store(const std::filesystem::path& folder, std::string label) : label_(std::move(label)) {
    // O_TMPFILE makes a file without a name that vanishes when it is closed, so nothing is left to
    // delete. If the open fails, fd_ is negative and the store goes on in memory alone, because
    // append flushes only with a file.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

text_store::~text_store() {
    if (fd_ >= 0) ::close(fd_);
}

void text_store::append(std::string_view text) {
    pending_.append(text);
    // size_ counts the text in the file and in pending_ together, so an offset taken from size()
    // stays right after a flush.
    size_ += text.size();
    if (fd_ >= 0 && pending_.size() >= store_buffer) flush();
}

void text_store::flush() {
    std::string_view rest = pending_;
    while (!rest.empty()) {
        // Writes at an explicit offset and counts what was taken, so a short write just leads to
        // another turn. EINTR is tried again.
        const ssize_t n = ::pwrite(fd_, rest.data(), rest.size(), static_cast<off_t>(written_));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes sets no errno, so it is reported as a full disk.
        if (n <= 0) throw ts1::file_failure(label_, "write error", n < 0 ? errno : ENOSPC);
        rest.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    pending_.clear();
}

// Hands the bytes from `from` up to but not including `to` to out, in pieces of up to
// store_buffer. `to` must not exceed size(). Example: with 100 bytes in the file and 20 pending,
// read(90, 110) passes bytes 90-99 from the file and then the first 10 of pending_.
void text_store::read(std::uint64_t from, std::uint64_t to, const std::function<void(std::string_view)>& out) const {
    // Bytes before written_ are in the file, the rest in pending_.
    std::string piece;
    while (from < to && from < written_) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>({to, written_, from + store_buffer}) - from));
        const ssize_t n = ::pread(fd_, piece.data(), piece.size(), static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        // The end of the file before written_ means that text is gone; it has no errno of its own
        // and is reported as EIO.
        if (n <= 0) throw ts1::file_failure(label_, "cannot read the page's text back", n < 0 ? errno : EIO);
        out(std::string_view(piece.data(), static_cast<std::size_t>(n)));
        from += static_cast<std::uint64_t>(n);
    }
    // The loop ends at `to` or at written_. If anything is left, from is at or past written_, so
    // the subtraction cannot wrap.
    if (from < to) {
        out(std::string_view(pending_).substr(static_cast<std::size_t>(from - written_),
                                              static_cast<std::size_t>(to - from)));
    }
}

page_builder::page_builder() : profiles_() {
    // One store for each column, in the order of the enumerators, because columns_ is indexed with
    // them.
    for (int c = 0; c < column_count; ++c) columns_.push_back(std::make_unique<text_store>());
}

page_builder::page_builder(const std::filesystem::path& folder, const std::string& label) : profiles_(folder, label) {
    for (int c = 0; c < column_count; ++c) columns_.push_back(std::make_unique<text_store>(folder, label));
}

void page_builder::add(const page_sequence& s, std::string_view encoded_profile) {
    const std::size_t i = sequences_++;
    // The profiles go into <script> elements of about chunk_bytes each, one
    // line per sequence; the page splits an element into its lines when one
    // of its sequences is first drawn.
    if (chunk_start_.empty() || profiles_.size() - chunk_start_.back() >= chunk_bytes) {
        // chunk_start_ holds byte offsets into the profile store and chunk_first_ the index of the
        // first sequence there; the two grow together. The size is tested before a profile is
        // added, so an element can pass chunk_bytes by the length of its last profile.
        chunk_start_.push_back(profiles_.size());
        chunk_first_.push_back(static_cast<std::int64_t>(i));
    } else {
        // The line break stands between profiles of one element only. A sequence of length 0 still
        // takes its own, empty line, which keeps line numbers and sequence indexes in step.
        profiles_.append("\n");
    }
    profiles_.append(encoded_profile);

    const auto put = [this, i](column c, std::string_view value) {
        text_store& store = *columns_[c];
        // The comma goes in front of every value but the first, so a store holds the inside of a
        // JSON array and write adds just the brackets.
        if (i > 0) store.append(",");
        store.append(value);
    };
    put(names, json_string(display_text(s.name)));
    put(identifiers, json_string(display_text(s.identifier)));
    put(lengths, std::to_string(s.length));
    put(hit_counts, std::to_string(s.hits));
    put(sums, std::to_string(s.sum_milli));
    // Without a repeat a 0 goes in, so that this array has an entry for each sequence like the
    // others.
    put(repeat_distances, std::to_string(s.repeat ? s.repeat_distance : 0));
    put(repeat_starts, std::to_string(s.repeat ? s.repeat_start : 0));
    // Original lengths differ from the lengths only for the sequences the
    // run cut short: those go in as pairs of index and original length.
    if (s.original_length != s.length) {
        // A flat list: if sequence 3 was cut from 500 to 400 residues, 3 and 500 are added, and
        // 400 stands in the lengths.
        original_lengths_differ_.push_back(static_cast<std::int64_t>(i));
        original_lengths_differ_.push_back(s.original_length);
    }
    residues_ += s.length;
    hit_total_ += s.hits;
}

void page_builder::write(std::int64_t responding, std::int64_t with_repeat, bool with_identifiers,
                         const page_options& options, const std::function<void(std::string_view)>& out,
                         const std::function<void(std::uint64_t, std::uint64_t)>& progress) const {
    const std::size_t n = sequences_;
    // Progress is measured in bytes of the stores; the text that write makes itself is not
    // counted.
    std::uint64_t total = profiles_.size();
    for (const auto& c : columns_) total += c->size();
    std::uint64_t done = 0;
    if (progress) progress(done, total);
    page_text page(out);
    std::string& text = page.text();

    // display_text must come first: it makes valid UTF-8 from the raw bytes of the path, and
    // html_escape then guards the characters special to HTML.
    const std::string folder = html_escape(display_text(options.folder));
    text += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Everything the page needs is inside it; it loads nothing from anywhere.
    text +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
        "style-src 'unsafe-inline'; img-src data:\">\n";
    text += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    text += "<link rel=\"icon\" href=\"data:,\">\n";
    text +=
        "<title>testingShift1 run: " + folder + "</title>\n<style>\n" + page_style() + "</style>\n</head>\n<body>\n";
    text += "<header>\n<h1>testingShift1 run</h1>\n<p class=\"source\">Folder <code>" + folder + "</code>";
    if (!options.names_map.empty()) {
        text += ", identifiers from <code>" + html_escape(display_text(options.names_map)) + "</code>";
    }
    text += "</p>\n<dl class=\"summary\">\n";
    text += summary_item("sum-n", "Sequences", std::to_string(n));
    text += summary_item("sum-nz", "Responding sequences (1 hit or more)", std::to_string(responding));
    text += summary_item("sum-nrep", "Sequences with a repeat", std::to_string(with_repeat));
    text += summary_item("sum-thresh", "Hit threshold (score at least)", threshold_text());
    text += summary_item("sum-res", "Residues", std::to_string(residues_));
    text += summary_item("sum-hits", "Hits", std::to_string(hit_total_));
    text += "</dl>\n</header>\n<main>\n";
    text += "<noscript><p>The sequence table and the profile plots need JavaScript.</p></noscript>\n";
    text += "<div id=\"app\"></div>\n</main>\n";

    // The run's data, its arrays copied from their stores.
    const auto copy = [&](const text_store& store) {
        // The store goes straight to out, so the text gathered so far has to leave first, or it
        // would land behind the array it introduces.
        page.flush();
        store.read(0, store.size(), out);
        done += store.size();
        if (progress) progress(done, total);
    };
    const auto array = [&](const char* key, column c) {
        // The leading comma is right because these arrays follow other members of the object, "n"
        // being the first.
        text += ",\"";
        text += key;
        text += "\":[";
        copy(*columns_[c]);
        text += ']';
    };
    text += "<script type=\"application/json\" id=\"ts1-run\">";
    text += "{\"n\":" + std::to_string(n);
    text += ",\"nz\":" + std::to_string(responding);
    text += ",\"nrep\":" + std::to_string(with_repeat);
    text += ",\"alpha\":" + json_string(score_symbols);
    // Both symbols go into one string, the one for a hit first; its order is part of what the page
    // script receives.
    std::string special;
    append_utf8(special, undecided_hit);
    append_utf8(special, undecided_possible);
    text += ",\"special\":" + json_string(special);
    array("nm", names);
    if (with_identifiers) {
        array("id", identifiers);
        text += ',';
        append_number_array(text, "od", original_lengths_differ_);
    } else {
        // The identifiers are not copied here, but their bytes are in total, so they count as
        // done. Otherwise progress would never reach its end.
        done += columns_[identifiers]->size();
        text += ",\"id\":null,\"od\":null";
    }
    array("L", lengths);
    array("h", hit_counts);
    array("s", sums);
    array("rd", repeat_distances);
    array("rp", repeat_starts);
    text += ',';
    append_number_array(text, "pc", chunk_first_);
    text += "}</script>\n";
    // From here on the text goes to out directly, so whatever is still gathered must be sent
    // first.
    page.flush();

    for (std::size_t c = 0; c < chunk_start_.size(); ++c) {
        // An element ends where the next begins, and the last one at the end of the store.
        const std::uint64_t to = c + 1 < chunk_start_.size() ? chunk_start_[c + 1] : profiles_.size();
        out("<script type=\"text/plain\" class=\"ts1-prof\">");
        profiles_.read(chunk_start_[c], to, out);
        out("</script>\n");
        // done already covers the columns and stays as it is; `to` is the number of profile bytes
        // sent, so the last call reports total.
        if (progress) progress(done + to, total);
    }
    // The script comes last because an inline script runs as soon as it is parsed, and by then the
    // data elements above exist.
    out("<script>\n" + fill_constants(page_script()) + "</script>\n</body>\n</html>\n");
}

void encode_scored_profile(std::string& out, std::size_t length, const ts1::sequence_result& r) {
    thread_local std::vector<std::uint8_t> scores;
    thread_local std::vector<hit_state> states;
    // assign resets all entries, as the vectors keep the values of the previous call on this
    // thread.
    scores.assign(length, 0);
    states.assign(length, hit_state::none);
    // The profile shows window k at residue window_residue(k), zeros elsewhere.
    for (std::size_t k = 1; k <= r.window_count(); ++k) {
        // Windows and residues count from 1 and the arrays from 0, hence k - 1 and p - 1. length
        // must reach the residue of the last window.
        const auto p = static_cast<std::size_t>(ts1::window_residue(static_cast<int>(k)));
        // The score passes through its printed field, so that the page shows the same digits as
        // the run's files.
        scores[p - 1] = static_cast<std::uint8_t>(
            shown_scaled(r.windows.best_score[k - 1], ts1::profile_score_width, ts1::profile_decimals));
    }
    // The report block as the result report lists it.
    const ts1::hit_result& h = r.hits;
    report_block b;
    b.hits = h.hit_count();
    // hits keeps the full count while positions and scores stop at listed_hits, as in a report
    // read from a file.
    const std::size_t listed = std::min(h.hit_positions.size(), static_cast<std::size_t>(listed_hits));
    b.positions.assign(h.hit_positions.begin(), h.hit_positions.begin() + static_cast<std::ptrdiff_t>(listed));
    for (std::size_t j = 0; j < listed; ++j) {
        b.scores_tenths.push_back(
            static_cast<int>(shown_scaled(h.hit_scores[j], ts1::listed_width, ts1::listed_decimals)));
    }
    b.repeat = h.repeat.found;
    b.idist = h.repeat.distance;
    b.ipos0 = h.repeat.start;
    // states holds nothing but hit_state::none up to here, so this call must come before
    // encode_profile, which picks symbols by state.
    derive_hits(run_labels{}, b, 0, scores.data(), states.data(), static_cast<int>(length));
    encode_profile(out, scores.data(), states.data(), length);
}

page_sequence scored_sequence(std::string_view name, std::size_t length, const ts1::sequence_result& r) {
    page_sequence s;
    s.name = name;
    // Both lengths are the same, so add records no original length for a sequence made here.
    s.original_length = static_cast<std::int64_t>(length);
    s.length = static_cast<int>(length);
    s.hits = r.hits.hit_count();
    s.sum_milli = shown_scaled(r.hits.hit_sum, sum_width, ts1::scan_sum_decimals);
    s.repeat = r.hits.repeat.found;
    s.repeat_distance = r.hits.repeat.distance;
    s.repeat_start = r.hits.repeat.start;
    return s;
}

}  // namespace ts1::report
