// The report page built a sequence at a time: from a run's results in
// memory as they come (ts1 scan), or from the run's files read back
// (report-html). What the page shows of each sequence is made into the
// page's text as the sequence comes (its profile encoded, its row of the
// table as JSON), which waits in text stores until the page is written, in
// pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/report/html_page.hpp"
#include "testingshift1/score_sequence.hpp"

namespace ts1::report {

// What the page's table shows of one sequence.
struct page_sequence {
    std::string_view name;         // the 6-byte name field
    std::string_view identifier;   // as the names map holds it (when the page has identifiers)
    std::int64_t original_length;  // the names map's length
    int length = 0;                // residues scored
    int hits = 0;
    std::int64_t sum_milli = 0;  // the hit sum in thousandths, as the scan table shows it
    bool repeat = false;
    int repeat_distance = 0, repeat_start = 0;
};

// Where page text waits until the page is written: in a file without a name
// in a folder (which vanishes with the process, however it ends), or in
// memory.
class text_store {
public:
    // In memory.
    text_store() = default;
    // In a file without a name in `folder` when its file system gives one,
    // else in memory; `label` names the page in messages.
    text_store(const std::filesystem::path& folder, std::string label);
    ~text_store();
    text_store(const text_store&) = delete;
    text_store& operator=(const text_store&) = delete;

    // Throws ts1::error "LABEL: write error: REASON" when the file cannot be
    // written, as any output of the page fails.
    void append(std::string_view text);
    std::uint64_t size() const { return size_; }
    // Calls out(piece) for the bytes [from, to) in order, in pieces of at most a few MiB.
    // Throws ts1::error naming LABEL when the file cannot be read back.
    void read(std::uint64_t from, std::uint64_t to, const std::function<void(std::string_view)>& out) const;

private:
    void flush();

    int fd_ = -1;
    std::string label_;
    std::string pending_;  // the text not yet in the file, or all of it in memory
    std::uint64_t size_ = 0;
    std::uint64_t written_ = 0;  // bytes in the file
};

class page_builder {
public:
    // The page's text waits in memory.
    page_builder();
    // The page's text waits in files without names in `folder` (when its
    // file system gives them); `label` names the page in messages.
    page_builder(const std::filesystem::path& folder, const std::string& label);

    // Adds the next sequence, with its profile as encode_profile encodes it.
    // Throws ts1::error when a file of the text cannot be written.
    void add(const page_sequence& s, std::string_view encoded_profile);
    std::size_t sequences() const { return sequences_; }

    // Writes the whole page to out, piece by piece, with the run's totals;
    // the identifiers go in when `with_identifiers`. progress(done, total)
    // is called as the page's text goes out.
    void write(std::int64_t responding, std::int64_t with_repeat, bool with_identifiers, const page_options& options,
               const std::function<void(std::string_view)>& out,
               const std::function<void(std::uint64_t, std::uint64_t)>& progress = {}) const;

private:
    // The page's arrays of one value per sequence, as JSON text.
    enum column { names, identifiers, lengths, hit_counts, sums, repeat_distances, repeat_starts, column_count };

    std::size_t sequences_ = 0;
    std::vector<std::unique_ptr<text_store>> columns_;
    text_store profiles_;
    std::vector<std::int64_t> original_lengths_differ_;  // pairs of index and original length
    std::int64_t residues_ = 0, hit_total_ = 0;
    std::vector<std::uint64_t> chunk_start_;  // where each <script> element's profile text starts
    std::vector<std::int64_t> chunk_first_;   // the first sequence of each
};

// The profile of a scored sequence of `length` residues as the page encodes
// it: each residue's score as the residue profile shows it, and whether it
// is a hit as the result report's listed hits and hit count tell it (what
// the page made from the run's files shows).
void encode_scored_profile(std::string& out, std::size_t length, const ts1::sequence_result& r);

// What the page's table shows of a scored sequence whose name field is
// `name` (identifier and original length left for the caller).
page_sequence scored_sequence(std::string_view name, std::size_t length, const ts1::sequence_result& r);

}  // namespace ts1::report
