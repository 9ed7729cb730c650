// The run of a stream of records: read in batches, scored on a pool of
// threads, handed to a sink batch by batch in record order.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "testingshift1/fields.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/network.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/record.hpp"
#include "testingshift1/scan.hpp"
#include "testingshift1/score_sequence.hpp"

namespace ts1 {

// A record once scored, as a sink's format() sees it.
struct scored_record {
    long number;  // sequence number in the run
    const record& rec;
    int code_in;                    // encoder code entering the record's scan
    const sequence_result& result;  // its windows, hits, repeat and the code it leaves
};

// A batch of consecutive records, scored, as a sink's write() sees it.
struct batch_output {
    long first;                                    // sequence number of the batch's first record
    std::span<const record> records;               // the batch's records, in run order
    std::span<const sequence_result> results;      // results[i] is records[i]'s
    std::string_view scan_table, report, profile;  // the legacy lines (empty without them)
    std::span<const std::string_view> extra;       // the sink's own streams, as its format() made them
    run_totals totals;                             // the run totals after the batch's last record
};

// Where a run's results go.
class run_sink {
public:
    virtual ~run_sink() = default;
    // Number of byte streams of the sink's own that format() fills.
    virtual std::size_t extra_streams() const { return 0; }
    // On a scoring thread, for each record of a batch in record order:
    // appends the sink's own bytes for the record to out[0..extra_streams()-1],
    // the batch's buffers. Must not touch shared state. A throw ends the run
    // after the batches before this one are written.
    virtual void format(const scored_record& r, std::span<fields::buffer> out) const {
        (void)r;
        (void)out;
    }
    // Batch by batch in record order, on one thread at a time: the thread
    // that scored the batch or one before it. The batch's records and
    // results are valid until write() returns. A throw ends the run.
    virtual void write(const batch_output& b) = 0;
};

struct pipeline_options {
    int threads = 0;                                      // 0: the CPU affinity
    std::size_t batch_residues = default_batch_residues;  // residues (plus record_cost each) per batch
    bool legacy_lines = true;                             // format scan table, report and profile lines
    bool profile_lines = true;                            // with legacy_lines: also the profile (the largest output)
    int start_code = 0;                                   // encoder code entering the first record
    long first_number = 1;                                // sequence number of the first record
    run_totals start_totals{};                            // totals before the first record
};

// Number of CPUs the process may run on (its affinity mask), at least 1.
int available_threads();

// Reads every record of in, scores it with nw, finds its hits and hands the
// results to out in record order: format() per record and write() per batch
// on the scoring threads, write() on one at a time. With one thread
// everything runs on the calling thread; a thread that cannot be started
// leaves its work to the threads already running (at worst the calling
// thread). Returns the final totals. Throws what the source, the sink's
// format() or write() threw, after writing every batch read before a source
// failure.
run_totals run_records(record_source& in, const window_net& nw, run_sink& out, const pipeline_options& opt);

}  // namespace ts1
