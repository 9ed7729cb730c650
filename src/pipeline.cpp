#include "testingshift1/pipeline.hpp"

#include <sched.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testingshift1/reports.hpp"
#include "testingshift1/residues.hpp"

namespace ts1 {

namespace {

// A run of consecutive records, scored by one thread and written in order.
struct batch {
    long first = 1;            // sequence number of the first record
    int start_code = 0;        // encoder code as the scan of the first record finds it
    std::vector<record> recs;  // recs[0..count-1] are the batch's; the rest wait for reuse
    std::size_t count = 0;
    std::vector<sequence_result> results;  // results[0..count-1] are the records'; the rest wait for reuse
    fields::buffer report;                 // the records' report blocks
    fields::buffer profile;                // the records' profile blocks
    std::vector<fields::buffer> extra;     // the sink's own streams
    bool done = false;
    std::exception_ptr failure;

    explicit batch(std::size_t extra_streams) : extra(extra_streams) {}

    // Empties the batch for reuse, keeping its memory unless a buffer or a
    // record grew beyond kept_buffer, or the results keep room for more
    // windows and hits than kept_entries (each slot grows to the longest
    // record and the most hits it held, and in time all of them would).
    void clear(std::size_t kept_entries) {
        count = 0;
        for (record& r : recs) {
            if (r.seq.capacity() > kept_buffer) std::string().swap(r.seq);
        }
        std::size_t entries = 0;
        for (const sequence_result& r : results) {
            entries += r.windows.best_score.capacity() + r.hits.hit_positions.capacity();
        }
        if (entries > kept_entries) {
            for (sequence_result& r : results) r = {};
        }
        report.reset(kept_buffer);
        profile.reset(kept_buffer);
        for (fields::buffer& e : extra) e.reset(kept_buffer);
        done = false;
        failure = nullptr;
    }
    // Hands back the batch's memory once it is not going to be used again.
    void release() {
        std::vector<record>().swap(recs);
        std::vector<sequence_result>().swap(results);
        report.reset(0);
        profile.reset(0);
        for (fields::buffer& e : extra) e.reset(0);
    }
};

// What scoring a batch needs besides the batch.
struct scorer {
    const window_net& nw;
    const run_sink& sink;
    bool legacy_lines;
    bool profile_lines;

    // Scores every record of b, finds its hits and formats its lines; a
    // failure is kept in b for the writer.
    void operator()(batch& b) const noexcept {
        try {
            score(b);
        } catch (...) {
            b.failure = std::current_exception();
        }
    }

private:
    // Gives the profile buffer its final size at once: growing it line by
    // line would move it again and again, and new memory taken piecemeal by
    // every thread makes them queue for the process's memory map.
    static void reserve_profile(batch& b) {
        std::size_t bytes = 0;
        for (std::size_t r = 0; r < b.count; ++r) bytes += profile_block_size(b.recs[r].seq.size());
        b.profile.reserve(bytes);
    }

    void score(batch& b) const {
        if (legacy_lines && profile_lines) reserve_profile(b);
        for (std::size_t r = 0; r < b.count; ++r) {
            const record& rec = b.recs[r];
            sequence_result& result = b.results[r];
            const int code_in = r == 0 ? b.start_code : b.results[r - 1].code_out;
            score_sequence(nw, rec.seq, code_in, result);
            const long number = b.first + static_cast<long>(r);
            if (legacy_lines) {
                report_block(b.report, number, rec.name_field, static_cast<int>(rec.seq.size()), result.hits);
                if (profile_lines)
                    profile_block(b.profile, rec.name_field, result.hits.mark(), rec.seq, result.windows);
            }
            if (!b.extra.empty()) sink.format(scored_record{number, rec, code_in, result}, b.extra);
        }
    }
};

// Reads the next batch of records into b; false when the source has none
// left. A read failure is kept in `failure` instead of thrown: the records
// read before it stay in b and count as a batch, to be scored and written
// before the run ends with the failure.
bool read_batch(record_source& in, batch& b, long first, int& code, std::size_t batch_cost,
                std::exception_ptr& failure) {
    b.clear(2 * batch_cost);
    b.first = first;
    b.start_code = code;
    std::size_t cost = 0;
    try {
        while (cost < batch_cost) {
            if (b.count == b.recs.size()) b.recs.emplace_back();
            if (b.count == b.results.size()) b.results.emplace_back();
            record& r = b.recs[b.count];
            if (!in.next(r)) break;
            // The result's memory is taken here, on the one reading thread,
            // not piecemeal on every scoring thread (whose memory pools
            // would each keep what they once held).
            b.results[b.count].reserve(r.seq.size());
            ++b.count;
            code = code_after(r.seq, code);
            cost += r.seq.size() + record_cost;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    return b.count > 0;
}

// Hands a scored batch to the sink: the scan table lines (each with the run
// totals counted up to its record), the report and profile blocks, and the
// sink's own streams.
class batch_delivery {
public:
    batch_delivery(run_sink& sink, bool legacy_lines, const run_totals& start)
        : sink_(sink), legacy_lines_(legacy_lines), totals_(start) {}

    void operator()(const batch& b) {
        if (b.failure) std::rethrow_exception(b.failure);
        lines_.clear();
        for (std::size_t r = 0; r < b.count; ++r) {
            const hit_result& h = b.results[r].hits;
            totals_.add(h);
            if (legacy_lines_) {
                const record& rec = b.recs[r];
                scan_line(lines_, b.first + static_cast<long>(r), rec.name_field, static_cast<int>(rec.seq.size()), h,
                          totals_);
            }
        }
        extra_.clear();
        for (const fields::buffer& e : b.extra) extra_.push_back(e.view());
        sink_.write(batch_output{b.first,
                                 {b.recs.data(), b.count},
                                 {b.results.data(), b.count},
                                 lines_.view(),
                                 b.report.view(),
                                 b.profile.view(),
                                 extra_,
                                 totals_});
    }
    const run_totals& totals() const { return totals_; }

private:
    run_sink& sink_;
    bool legacy_lines_;
    run_totals totals_;
    fields::buffer lines_;
    std::vector<std::string_view> extra_;
};

// Every batch of a run. It outlives the threads that score and write them.
using batch_store = std::vector<std::unique_ptr<batch>>;

// Hands scored batches to the sink in the order they were read, on whichever
// thread finishes the batch that is next in that order: it writes that batch
// and each one after it that is already scored, while the other threads go
// on scoring. Formatted lines are thus written by the thread that made them,
// while they are still in its cache, and no thread of its own waits for
// them. A written batch is handed back for reuse. At most `limit` batches
// are made (kept in `store`); a failed write stops the writing, and the
// failure is given by finish().
class ordered_writer {
public:
    ordered_writer(batch_delivery& deliver, batch_store& store, std::size_t limit, std::size_t extra_streams)
        : deliver_(deliver), all_(store), limit_(limit), extra_streams_(extra_streams) {}
    ordered_writer(const ordered_writer&) = delete;
    ordered_writer& operator=(const ordered_writer&) = delete;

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
        all_.push_back(std::make_unique<batch>(extra_streams_));
        return all_.back().get();
    }
    // Gives back a batch that was acquired but holds no record.
    void release(batch* b) {
        std::lock_guard lock(mutex_);
        spare_.push_back(b);
    }
    // Puts a batch, about to be scored, next in the order of writing.
    void queue(batch* b) {
        std::lock_guard lock(mutex_);
        queue_.push_back(b);
    }
    // Called by the thread that scored b: unless another thread is writing
    // (it then takes b in turn), writes every scored batch at the head of
    // the order.
    void scored(batch* b) {
        std::unique_lock lock(mutex_);
        b->done = true;
        if (writing_) return;
        writing_ = true;
        while (!failure_ && !queue_.empty() && queue_.front()->done) {
            batch* head = queue_.front();
            lock.unlock();
            std::exception_ptr failed;
            try {
                deliver_(*head);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            queue_.pop_front();
            spare_.push_back(head);
            failure_ = failed;
            changed_.notify_all();
        }
        writing_ = false;
        changed_.notify_all();
    }
    // Waits until every queued batch is written, or a write has failed, and
    // throws that failure, if any. No batch is read after this is called, so
    // each batch written meanwhile has its memory handed back here at once,
    // while the last ones are still being scored and written, instead of all
    // of it when the run ends.
    void finish() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !spare_.empty() || ended(); });
            if (spare_.empty()) break;
            batch* b = spare_.back();
            spare_.pop_back();
            lock.unlock();
            b->release();
            lock.lock();
        }
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    // Nothing more will be written: every queued batch is, or a write failed.
    bool ended() const { return !writing_ && (failure_ || queue_.empty()); }

    batch_delivery& deliver_;
    batch_store& all_;
    std::size_t limit_;
    std::size_t extra_streams_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<batch*> spare_;
    std::deque<batch*> queue_;  // batches queued and not yet written, in record order
    bool writing_ = false;      // a thread is writing the head of queue_
    std::exception_ptr failure_;
};

// Threads that score batches in the order they are submitted and hand each
// one, scored, to the writer. A thread is started only when a batch is
// submitted and no started thread is idle, so a short run starts few of
// them. When not even one can be started, the submitting thread scores the
// batch.
class scoring_pool {
public:
    scoring_pool(int threads, const scorer& score, ordered_writer& writer)
        : score_(score), writer_(writer), max_threads_(static_cast<std::size_t>(threads)) {}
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
                // Without a new thread the ones started go on.
                try {
                    workers_.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                }
            }
            if (!workers_.empty()) {
                queued_.notify_one();
                return;
            }
            queue_.pop_back();
        }
        score_and_write(b);
    }
    // No batch comes after those submitted: each thread ends once it finds
    // the queue empty, while the last batches are still being written, so
    // that the run does not end waiting for every thread to wake up and end.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        queued_.notify_all();
    }

private:
    void work() {
        for (;;) {
            batch* b = nullptr;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                queued_.wait(lock, [this] { return stopping_ || closed_ || !queue_.empty(); });
                --idle_;
                if (queue_.empty()) return;
                b = queue_.front();
                queue_.pop_front();
            }
            score_and_write(b);
        }
    }
    void score_and_write(batch* b) {
        score_(*b);
        writer_.scored(b);
    }

    scorer score_;
    ordered_writer& writer_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<batch*> queue_;
    bool stopping_ = false;
    bool closed_ = false;   // no batch comes after those queued
    std::size_t idle_ = 0;  // started threads waiting for a batch
    std::size_t max_threads_;
    std::vector<std::thread> workers_;
};

// Where the next batch starts: its first sequence number and entering code.
struct read_position {
    long number;
    int code;
};

// One thread: each batch is scored and delivered as soon as it is read.
void run_on_this_thread(record_source& in, const scorer& score, batch_delivery& deliver, read_position at,
                        std::size_t batch_cost, std::size_t extra_streams) {
    batch b(extra_streams);
    for (;;) {
        std::exception_ptr read_failure;
        const bool any = read_batch(in, b, at.number, at.code, batch_cost, read_failure);
        if (any) {
            score(b);
            deliver(b);
            at.number += static_cast<long>(b.count);
        }
        if (read_failure) std::rethrow_exception(read_failure);
        if (!any) return;
    }
}

// Several threads: this thread reads batches and hands them to the scoring
// threads, which write them in record order as they are scored.
void run_on_threads(record_source& in, const scorer& score, batch_delivery& deliver, read_position at,
                    std::size_t batch_cost, std::size_t extra_streams, int threads) {
    // Declared in this order so that, when a failure ends the run, the
    // scoring threads stop first (they may be scoring or writing a batch),
    // then the batches go.
    batch_store store;
    // Counted in size_t: 2 * threads + 2 overflows an int from 2^30 threads on.
    ordered_writer writer(deliver, store, 2 * static_cast<std::size_t>(threads) + 2, extra_streams);
    scoring_pool pool(threads, score, writer);
    std::exception_ptr read_failure;
    for (;;) {
        batch* b = writer.acquire();
        if (b == nullptr) break;  // a write failed; finish() gives the failure
        if (!read_batch(in, *b, at.number, at.code, batch_cost, read_failure)) {
            writer.release(b);
            break;
        }
        at.number += static_cast<long>(b->count);
        writer.queue(b);
        pool.submit(b);
        if (read_failure) break;
    }
    pool.close();
    writer.finish();
    if (read_failure) std::rethrow_exception(read_failure);
}

}  // namespace

int available_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

run_totals run_records(record_source& in, const window_net& nw, run_sink& out, const pipeline_options& opt) {
    const int threads = opt.threads > 0 ? opt.threads : available_threads();
    const scorer score{nw, out, opt.legacy_lines, opt.legacy_lines && opt.profile_lines};
    batch_delivery deliver(out, opt.legacy_lines, opt.start_totals);
    const read_position start{opt.first_number, opt.start_code};
    const std::size_t extra_streams = out.extra_streams();
    if (threads > 1) {
        run_on_threads(in, score, deliver, start, opt.batch_residues, extra_streams, threads);
    } else {
        run_on_this_thread(in, score, deliver, start, opt.batch_residues, extra_streams);
    }
    return deliver.totals();
}

}  // namespace ts1
