// ts1 scan: FASTA (plain, gzip or bgzip) or sequence files in, a results
// folder out: the legacy files as the two-step way writes them, the
// tables, GFF3 and, if asked, the HTML report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_sources.hpp"

namespace ts1_cli {

struct scan_settings {
    std::vector<std::string> inputs;                // "-" for standard input
    std::string weights_dir = ".";                  // holding Weights1 and Weights2
    std::optional<std::string> weights1, weights2;  // the weight files named one by one
    std::string output = "ts1-results";
    int threads = 0;  // 0: the CPU affinity
    input_format format = input_format::automatic;
    bool no_profile = false;
    bool html = false;
    bool whole = false;
    bool force = false;  // replace result files that no manifest lists
    bool quiet = false;
    std::optional<bool> progress;  // unset: when standard error is a terminal
    bool version = false;
    std::optional<std::string> plan;  // with shard: score only that shard of the plan
    int shard = 0;                    // 1-based
};

extern const std::string_view scan_help;

// Reads the command line after "scan". Throws help_requested for --help and
// usage_error for a wrong command line.
scan_settings parse_scan(const std::vector<std::string_view>& args);

// Runs a scan. Throws ts1::error or ts1::error when an input, a weight
// file or an output cannot be read or written; the results folder then
// keeps what it held.
void run_scan(const scan_settings& settings);

// The body of "ts1 scan" for the tool entry.
void scan_body(const std::vector<std::string_view>& args);

}  // namespace ts1_cli
