/*
 * Keeps a single line on standard error up to date by returning to its start and writing over it.
 * update() stores the counts and redraws at intervals, finish() ends the scan's line, and
 * writing() with end_writing() do the same for a second line; all drawing ends in show(), which
 * remembers the length last drawn.
 */
#include "progress.hpp"

#include <cstdio>

#include "common/tool_entry.hpp"

namespace ts1_cli {

namespace {

constexpr std::chrono::milliseconds redraw_interval{250};

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives
// "1:02:05".
std::string clock_text(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

progress_line::progress_line(bool enabled, const ts1::io::input_progress& read, std::uint64_t total_bytes)
    : enabled_(enabled), read_(read), total_bytes_(total_bytes), start_(std::chrono::steady_clock::now()) {}

progress_line::~progress_line() {
    // A line feed is owed when something was drawn and either the scan's line or a begun writing
    // line has not been ended.
    if (drawn_ > 0 && (!finished_ || (!writing_.empty() && !writing_ended_))) std::fputc('\n', stderr);
}

std::string progress_line::text(std::int64_t sequences, std::int64_t residues, double seconds, double share_read) {
    char line[160];
    const double rate = seconds > 0 ? static_cast<double>(residues) / seconds : 0.0;
    int n = std::snprintf(line, sizeof line, "ts1 scan: %lld sequences, %lld residues, %.2f M residues/s",
                          static_cast<long long>(sequences), static_cast<long long>(residues), rate / 1e6);
    std::string out(line, static_cast<std::size_t>(n));
    // Assumes the rest of the input goes at the pace so far: 30 s for a share of 0.25 leaves 30 *
    // 0.75 / 0.25 = 90 s, "1:30 left". A share of 0 or above 1 gives no estimate.
    if (share_read > 0 && share_read <= 1) out += ", " + clock_text(seconds * (1 - share_read) / share_read) + " left";
    return out;
}

void progress_line::update(std::int64_t sequences, std::int64_t residues) {
    // Stored before any return, so that finish() shows the final counts even if the last updates
    // came too soon to be drawn.
    sequences_ = sequences;
    residues_ = residues;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ < redraw_interval) return;
    last_draw_ = now;
    draw();
}

void progress_line::finish() {
    if (!enabled_ || finished_) return;
    finished_ = true;
    draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void progress_line::writing(const std::string& name, std::uint64_t done, std::uint64_t total) {
    if (!enabled_ || writing_ended_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool first = writing_.empty();
    char line[160];
    // An empty file counts as fully written, which avoids dividing by zero.
    const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    std::snprintf(line, sizeof line, "ts1 scan: writing %s, %.0f%%", name.c_str(), 100 * share);
    writing_ = line;
    if (first) drawn_ = 0;  // a line of its own, after the scan's
    // The first call and the one that reaches `total` are drawn whatever the interval; a skipped
    // text stays in writing_ for end_writing().
    if (!first && done < total && now - last_draw_ < redraw_interval) return;
    last_draw_ = now;
    show(writing_);
}

void progress_line::end_writing() {
    if (!enabled_ || writing_.empty() || writing_ended_) return;
    writing_ended_ = true;
    show(writing_);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void progress_line::draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // An unknown total gives the share 0, for which text() leaves the time out.
    const double share =
        total_bytes_ > 0 ? static_cast<double>(read_.raw_bytes.load(std::memory_order_relaxed)) / total_bytes_ : 0.0;
    show(text(sequences_, residues_, seconds, share));
}

void progress_line::show(std::string line) {
    const std::size_t length = line.size();
    if (length < drawn_) line.append(drawn_ - length, ' ');  // covers the end of a longer line
    // The length without the padding is kept: after 60 characters a line of 55 gets 5 blanks, and
    // the next needs to cover only 55.
    drawn_ = length;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
}

void choose_progress(bool progress, bool no_progress, std::optional<bool>& setting) {
    if (progress && no_progress) throw tools::usage_error("options --progress and --no-progress cannot go together");
    if (progress) setting = true;
    if (no_progress) setting = false;
}

}  // namespace ts1_cli
