#include "testingShift1/run.hpp"

#include <sched.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "fields.hpp"
#include "file_io.hpp"
#include "network.hpp"
#include "testingShift1/hits.hpp"
#include "testingShift1/reports.hpp"
#include "testingShift1/scan.hpp"
#include "testingShift1/sequence_input.hpp"

namespace ts1 {

namespace {

// Records per batch are bounded by their residues (and a cost per record),
// so that batches in flight hold a bounded amount of memory whatever the file.
constexpr std::size_t record_cost = 64;
// A batch's buffers are kept for the next batch unless they grew beyond this.
constexpr std::size_t kept_buffer = std::size_t{4} << 20;

// What the scan table line needs of a scored sequence.
struct sequence_result {
    int lseq = 0;
    hit_result hits;  // in3 and din3 are dropped once the report block is written
};

// A run of consecutive records, scored by one thread and written in order.
struct batch {
    long first = 1;      // sequence number of the first record
    int start_code = 0;  // encoder code as the scan of the first record finds it
    std::vector<std::array<char, 6>> names;  // dd2 of each record
    std::vector<std::size_t> starts;          // record r's residues: [starts[r], starts[r+1])
    std::string residues;
    std::vector<sequence_result> results;
    fields::buffer report;   // the records' report blocks
    fields::buffer profile;  // the records' profile blocks
    bool done = false;
    std::exception_ptr failure;

    std::size_t size() const { return names.size(); }
    std::string_view seq(std::size_t r) const {
        return std::string_view(residues).substr(starts[r], starts[r + 1] - starts[r]);
    }
    // Empties the batch for reuse, keeping its buffers' memory.
    void clear() {
        names.clear();
        starts.assign(1, 0);
        residues.clear();
        results.clear();
        report.reset(kept_buffer);
        profile.reset(kept_buffer);
        done = false;
        failure = nullptr;
    }
};

// Scores every record of a batch and formats its report and profile blocks.
void score_batch(batch& b, const net::window_net& nw) {
    thread_local window_scores ws;
    int code = b.start_code;
    b.results.resize(b.size());
    for (std::size_t r = 0; r < b.size(); ++r) {
        const std::string_view seq = b.seq(r);
        sequence_result& res = b.results[r];
        res.lseq = static_cast<int>(seq.size());
        scan_windows(seq, nw, code, ws);
        const int in1 = window_count(seq.size());
        find_hits(std::span<const float>(ws.snen.data(), in1 > 0 ? static_cast<std::size_t>(in1) : 0), res.hits);
        const long number = b.first + static_cast<long>(r);
        report_block(b.report, number, b.names[r], res.lseq, res.hits);
        profile_block(b.profile, b.names[r], res.hits.mark, seq, ws);
        res.hits.in3 = {};
        res.hits.din3 = {};
    }
}

// Threads that score batches in the order they are queued; each batch is
// marked done when scored. A thread is started only when a batch is queued
// and no started thread is idle, so a short run starts few of them.
class scoring_pool {
public:
    scoring_pool(int threads, const net::window_net& nw) : nw_(nw), max_threads_(static_cast<std::size_t>(threads)) {}
    // Stops the threads; batches still queued are not scored.
    ~scoring_pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        queued_.notify_all();
        for (auto& w : workers_) w.join();
    }
    scoring_pool(const scoring_pool&) = delete;
    scoring_pool& operator=(const scoring_pool&) = delete;

    void submit(batch* b) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(b);
            if (idle_ < queue_.size() && workers_.size() < max_threads_) {
                // Without a new thread the ones started go on; without any
                // thread at all no batch would be scored.
                try {
                    workers_.emplace_back([this] { work(); });
                } catch (const std::system_error& e) {
                    if (workers_.empty()) throw std::runtime_error(std::string("cannot start a thread: ") + e.what());
                }
            }
        }
        queued_.notify_one();
    }
    void wait(batch* b) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [b] { return b->done; });
    }

private:
    void work() {
        for (;;) {
            batch* b = nullptr;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                --idle_;
                if (queue_.empty()) return;
                b = queue_.front();
                queue_.pop_front();
            }
            try {
                score_batch(*b, nw_);
            } catch (...) {
                b->failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                b->done = true;
            }
            finished_.notify_all();
        }
    }

    const net::window_net& nw_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<batch*> queue_;
    bool stopping_ = false;
    std::size_t idle_ = 0;  // started threads waiting for a batch
    std::size_t max_threads_;
    std::vector<std::thread> workers_;
};

// The run's four outputs, in the order a sequence's lines reach them.
struct outputs {
    output_file report;
    output_file profile;
    output_file tempor;
    output_file out;

    outputs(const std::filesystem::path& dir, int stdout_fd)
        : report(dir / "TestingResult.dat", "TestingResult.dat"),
          profile(dir / "STDOUT", "STDOUT"),
          tempor(dir / "Tempor.dat", "Tempor.dat"),
          out(stdout_fd, "standard output") {}
};

// Reads the next batch of records into b; false when the file has none left.
bool read_batch(sequence_reader& reader, record& rec, batch& b, long first, int& code, std::size_t batch_cost) {
    b.clear();
    b.first = first;
    b.start_code = code;
    std::size_t cost = 0;
    while (cost < batch_cost && reader.next(rec)) {
        code = code_after(rec.seq, code);
        cost += rec.seq.size() + record_cost;
        b.names.push_back(rec.dd2);
        b.residues += rec.seq;
        b.starts.push_back(b.residues.size());
    }
    return b.size() > 0;
}

// read_batch, but a read failure is kept in `failure` instead of thrown: the
// records read before it stay in b and count as a batch, to be scored and
// written before the run ends with the failure.
bool read_batch_before_failure(sequence_reader& reader, record& rec, batch& b, long first, int& code,
                               std::size_t batch_cost, std::exception_ptr& failure) {
    try {
        return read_batch(reader, rec, b, first, code, batch_cost);
    } catch (...) {
        failure = std::current_exception();
        return b.size() > 0;
    }
}

// Writes a scored batch: each sequence's scan table line (with the run
// totals counted up to it) to standard output and "Tempor.dat", then the
// report and profile blocks.
void write_batch(const batch& b, outputs& files, run_totals& totals, fields::buffer& lines) {
    if (b.failure) std::rethrow_exception(b.failure);
    lines.clear();
    for (std::size_t r = 0; r < b.size(); ++r) {
        const sequence_result& res = b.results[r];
        totals.add(res.hits);
        scan_line(lines, b.first + static_cast<long>(r), b.names[r], res.lseq, res.hits, totals);
    }
    files.out.write(lines.view());
    files.tempor.write(lines.view());
    files.report.write(b.report.view());
    files.profile.write(b.profile.view());
}

// Every batch of a run. It outlives the threads that score and write them.
using batch_store = std::vector<std::unique_ptr<batch>>;

// A thread that writes batches in the order they are handed to it, each
// once it is scored, and hands the written batch back for reuse. The reading
// thread thus goes on reading while earlier batches are written. At most
// `limit` batches are made (kept in `store`); a failed write stops the
// writing, and the failure is given by finish().
class batch_writer {
public:
    batch_writer(outputs& files, scoring_pool& pool, batch_store& store, std::size_t limit)
        : files_(files), pool_(pool), all_(store), limit_(limit) {
        thread_ = std::thread([this] { work(); });
    }
    // Stops the thread; batches not yet written are not written.
    ~batch_writer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    batch_writer(const batch_writer&) = delete;
    batch_writer& operator=(const batch_writer&) = delete;

    // A batch to read into: a written one, or a new one while fewer than
    // the limit exist. nullptr once a write has failed.
    batch* acquire() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return failure_ || !spare_.empty() || all_.size() < limit_; });
        if (failure_) return nullptr;
        if (!spare_.empty()) {
            batch* b = spare_.back();
            spare_.pop_back();
            return b;
        }
        all_.push_back(std::make_unique<batch>());
        return all_.back().get();
    }
    // Gives back a batch that was acquired but holds no record.
    void release(batch* b) {
        std::lock_guard lock(mutex_);
        spare_.push_back(b);
    }
    // Queues a batch already submitted for scoring; it is written after
    // every batch queued before it.
    void write(batch* b) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(b);
        }
        changed_.notify_all();
    }
    // Waits until every queued batch is written, stops the thread and
    // throws the failure of a write, if any. The totals are then final.
    const run_totals& finish() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
        return totals_;
    }

private:
    void work() {
        fields::buffer lines;
        for (;;) {
            batch* b = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || ending_ || !queue_.empty(); });
                if (stopping_ || queue_.empty()) return;
                b = queue_.front();
            }
            pool_.wait(b);
            std::exception_ptr failed;
            try {
                write_batch(*b, files_, totals_, lines);
            } catch (...) {
                failed = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                queue_.pop_front();
                spare_.push_back(b);
                failure_ = failed;
            }
            changed_.notify_all();
            if (failed) return;
        }
    }

    outputs& files_;
    scoring_pool& pool_;
    batch_store& all_;
    std::size_t limit_;
    run_totals totals_;  // written by the thread only, read after finish()
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<batch*> spare_;
    std::deque<batch*> queue_;
    bool stopping_ = false;
    bool ending_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// One thread: each batch is scored and written as soon as it is read.
run_totals read_score_and_write(sequence_reader& reader, outputs& files, const net::window_net& nw,
                                std::size_t batch_cost) {
    batch b;
    record rec;
    run_totals totals;
    fields::buffer lines;
    int code = 0;  // nothing recognised yet in the run
    long next_number = 1;
    for (;;) {
        std::exception_ptr read_failure;
        const bool any = read_batch_before_failure(reader, rec, b, next_number, code, batch_cost, read_failure);
        if (any) {
            score_batch(b, nw);
            write_batch(b, files, totals, lines);
            next_number += static_cast<long>(b.size());
        }
        if (read_failure) std::rethrow_exception(read_failure);
        if (!any) return totals;
    }
}

// Several threads: this thread reads batches and hands them to the scoring
// threads; the writer thread writes them in record order as they are scored.
run_totals read_score_and_write(sequence_reader& reader, outputs& files, const net::window_net& nw, int threads,
                                std::size_t batch_cost) {
    // Declared in this order so that, when a failure ends the run, the
    // writer stops first (it may be waiting for a batch to be scored), then
    // the scoring threads (they may be scoring one), then the batches go.
    batch_store store;
    scoring_pool pool(threads, nw);
    std::optional<batch_writer> started;
    try {
        started.emplace(files, pool, store, static_cast<std::size_t>(2 * threads + 2));
    } catch (const std::system_error&) {
        // No thread to write with: the run goes on with this one.
        return read_score_and_write(reader, files, nw, batch_cost);
    }
    batch_writer& writer = *started;
    record rec;
    int code = 0;  // nothing recognised yet in the run
    long next_number = 1;
    std::exception_ptr read_failure;
    for (;;) {
        batch* b = writer.acquire();
        if (b == nullptr) break;  // a write failed; finish() gives the failure
        if (!read_batch_before_failure(reader, rec, *b, next_number, code, batch_cost, read_failure)) {
            writer.release(b);
            break;
        }
        next_number += static_cast<long>(b->size());
        pool.submit(b);
        writer.write(b);
        if (read_failure) break;
    }
    const run_totals totals = writer.finish();
    if (read_failure) std::rethrow_exception(read_failure);
    return totals;
}

}  // namespace

int available_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

void run(const run_config& config) {
    const int threads = config.threads > 0 ? config.threads : available_threads();
    run(config, net::load_weights(config.dir, threads));
}

void run(const run_config& config, const net::weights& wt) { run(config, net::window_net(wt, config.exp)); }

void run(const run_config& config, const net::window_net& nw) {
    const int threads = config.threads > 0 ? config.threads : available_threads();
    std::optional<input_file> stdin_file;
    if (config.stdin_fd >= 0) {
        stdin_file.emplace(config.stdin_fd, "STDIN");
    } else {
        stdin_file.emplace(config.dir / "STDIN", "STDIN");
    }
    outputs files(config.dir, config.stdout_fd);
    sequence_reader reader(*stdin_file, config.read_block);
    const run_totals totals = threads > 1 ? read_score_and_write(reader, files, nw, threads, config.batch_residues)
                                          : read_score_and_write(reader, files, nw, config.batch_residues);
    fields::buffer summary;
    report_summary(summary, totals);
    files.report.write(summary.view());
    files.report.close();
    files.profile.close();
    files.tempor.close();
}

int run_program(const run_config& config) noexcept {
    const char* problem = nullptr;
    std::string message;
    try {
        run(config);
        return 0;
    } catch (const file_error& e) {
        message = e.what();
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (problem != nullptr) message = problem;
    std::fprintf(stderr, "testingShift1: %s\n", message.c_str());
    return 1;
}

}  // namespace ts1
