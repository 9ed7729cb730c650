// The progress line of a scan on standard error: sequences and residues
// done, the rate, and the time left as the share of the input read so far
// suggests. One line rewritten in place, ended by a line feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "testingshift1/io/input_stream.hpp"

namespace ts1_cli {

// The progress line's setting after --progress and --no-progress: either
// one decides, both together are a usage error, neither keeps `setting`
// (unset: shown when standard error is a terminal).
void choose_progress(bool progress, bool no_progress, std::optional<bool>& setting);

class progress_line {
public:
    // Shows nothing unless `enabled`. `total_bytes` is the size of all the
    // inputs, 0 when some size is unknown (standard input): then no time
    // left is given.
    progress_line(bool enabled, const ts1::io::input_progress& read, std::uint64_t total_bytes);
    // Ends a line left unfinished (a failed run), so that the message starts on a line of its own.
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // The counts so far; the line is redrawn at most a few times a second.
    void update(std::int64_t sequences, std::int64_t residues);
    // Redraws the line with the last counts and ends it.
    void finish();
    // After finish(): a line of its own for a file written from what the
    // scan kept, the share `done` of `total` written so far, redrawn as
    // update() is.
    void writing(const std::string& name, std::uint64_t done, std::uint64_t total);
    // Redraws that line as it ends and ends it.
    void end_writing();

    // The line's text for the counts after `seconds` of scanning.
    static std::string text(std::int64_t sequences, std::int64_t residues, double seconds, double share_read);

private:
    void draw();
    void show(std::string line);

    bool enabled_;
    const ts1::io::input_progress& read_;
    std::uint64_t total_bytes_;
    std::chrono::steady_clock::time_point start_, last_draw_;
    std::int64_t sequences_ = 0, residues_ = 0;
    std::size_t drawn_ = 0;  // characters of the line on screen
    bool finished_ = false;
    std::string writing_;  // the line of the file being written, once drawn
    bool writing_ended_ = false;
};

}  // namespace ts1_cli
