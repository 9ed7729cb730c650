// The run of a record stream through its generic interface: order, the
// sink's own streams, where a run starts, failures of the source and the
// sink, and threads that cannot be started.
#include "testingshift1/pipeline.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testingshift1/reports.hpp"

namespace {

using namespace ts1;

window_net random_network(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    weights wt;
    wt.w.assign(static_cast<std::size_t>(w_kept), 0.0f);
    wt.w2 = {-12.0f, 5.0f, -2.0f, 5.0f};
    for (int n = 1; n <= nhid; ++n) {
        for (int q = 0; q <= ninput; ++q) wt.w[static_cast<std::size_t>((n - 1) * w_rows + q)] = g(rng) * 0.9f;
        // Hidden units 1 and 3 are rarely both high: hits now and then,
        // some of them spaced as repeats.
        wt.w[static_cast<std::size_t>((n - 1) * w_rows)] = -8.0f;
    }
    return window_net(wt);
}

// Records of random residues (some not letters of the table), of lengths
// around the window, each with its own tag.
std::vector<record> random_records(unsigned seed, int count) {
    std::mt19937 rng(seed);
    const std::string letters = "ACDEFGHIKLMNPQRSTVWYacdwX-";
    std::vector<record> recs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        record& r = recs[static_cast<std::size_t>(i)];
        r.name_field.fill(' ');
        r.name_field[0] = 'S';
        const std::string number = std::to_string(i % 100000);
        number.copy(r.name_field.data() + 1, number.size());
        const int len = static_cast<int>(rng() % 700);
        for (int j = 0; j < len; ++j) r.seq += letters[rng() % letters.size()];
        r.tag = std::to_string(i) + "th";
    }
    return recs;
}

// Gives the records of a vector, then throws after `fail_after` of them
// when that is not negative.
class vector_source : public record_source {
public:
    vector_source(const std::vector<record>& recs, std::size_t from, std::size_t to, long fail_after = -1)
        : recs_(recs), next_(from), to_(to), fail_after_(fail_after) {}
    bool next(record& r) override {
        if (fail_after_ >= 0 && given_ == fail_after_) throw std::runtime_error("source failed");
        if (next_ == to_) return false;
        r = recs_[next_++];
        ++given_;
        return true;
    }

private:
    const std::vector<record>& recs_;
    std::size_t next_, to_;
    long fail_after_;
    long given_ = 0;
};

// The typed result of a record as write() gets it, as one line.
std::string typed_line(long number, const record& r, const sequence_result& s) {
    std::string line = std::to_string(number) + " " + r.tag + " windows " + std::to_string(s.window_count()) +
                       " code " + std::to_string(s.code_out) + " hits";
    for (std::size_t j = 0; j < s.hits.hit_positions.size(); ++j) {
        line += " " + std::to_string(s.hits.hit_positions[j]) + ":" + std::to_string(s.hits.hit_scores[j]);
    }
    if (s.hits.repeat.found) {
        line += " repeat " + std::to_string(s.hits.repeat.distance) + "@" + std::to_string(s.hits.repeat.start);
    }
    return line + "\n";
}

// Everything a run hands to its sink, in the order it arrives, with two
// streams of its own: a line per record from format(), and the record's
// tag; and a line per typed result that write() gets.
struct recording_sink : run_sink {
    std::string scan_table, report, profile, own, tags, typed;
    run_totals last_totals;
    long next_first = 0;
    std::size_t records = 0;
    long throw_at_record = -1;  // format() throws for this sequence number
    int throw_at_write = -1;    // write() throws at this batch
    int writes = 0;

    std::size_t extra_streams() const override { return 2; }
    void format(const scored_record& r, std::span<fields::buffer> out) const override {
        if (r.number == throw_at_record) throw std::runtime_error("format failed");
        const std::string line = std::to_string(r.number) + " " + r.rec.tag + " code " + std::to_string(r.code_in) +
                                 " windows " + std::to_string(r.result.window_count()) + " hits " +
                                 std::to_string(r.result.hits.hit_count()) + "\n";
        fields::literal(out[0], line);
        fields::literal(out[1], r.rec.tag + ";");
    }
    void write(const batch_output& b) override {
        if (writes++ == throw_at_write) throw std::runtime_error("write failed");
        EXPECT_EQ(b.first, next_first == 0 ? b.first : next_first);
        EXPECT_EQ(b.extra.size(), 2u);
        EXPECT_EQ(b.records.size(), b.results.size());
        next_first = b.first + static_cast<long>(b.records.size());
        records += b.records.size();
        for (std::size_t i = 0; i < b.records.size(); ++i) {
            typed += typed_line(b.first + static_cast<long>(i), b.records[i], b.results[i]);
        }
        scan_table += b.scan_table;
        report += b.report;
        profile += b.profile;
        own += b.extra[0];
        tags += b.extra[1];
        last_totals = b.totals;
    }
};

// What a run over recs[from, to) must hand over, found record by record
// without the pipeline.
struct expected_run {
    std::string scan_table, report, profile, own, tags, typed;
    run_totals totals;
    int code = 0;
};

expected_run expected(const window_net& nw, const std::vector<record>& recs, std::size_t to) {
    expected_run e;
    fields::buffer scan, report, profile;
    for (std::size_t i = 0; i < to; ++i) {
        const record& r = recs[i];
        const int code_in = e.code;
        const sequence_result s = score_sequence(nw, r.seq, code_in);
        const hit_result& h = s.hits;
        e.code = s.code_out;
        e.totals.add(h);
        const long number = static_cast<long>(i) + 1;
        scan_line(scan, number, r.name_field, static_cast<int>(r.seq.size()), h, e.totals);
        report_block(report, number, r.name_field, static_cast<int>(r.seq.size()), h);
        profile_block(profile, r.name_field, h.mark(), r.seq, s.windows);
        e.own += std::to_string(number) + " " + r.tag + " code " + std::to_string(code_in) + " windows " +
                 std::to_string(s.window_count()) + " hits " + std::to_string(h.hit_count()) + "\n";
        e.tags += r.tag + ";";
        e.typed += typed_line(number, r, s);
    }
    e.scan_table = scan.str();
    e.report = report.str();
    e.profile = profile.str();
    return e;
}

void expect_same(const recording_sink& got, const expected_run& want, const std::string& what) {
    EXPECT_TRUE(got.scan_table == want.scan_table) << what;
    EXPECT_TRUE(got.report == want.report) << what;
    EXPECT_TRUE(got.profile == want.profile) << what;
    EXPECT_TRUE(got.own == want.own) << what;
    EXPECT_EQ(got.tags, want.tags) << what;
    EXPECT_TRUE(got.typed == want.typed) << what;
}

pipeline_options options(int threads, std::size_t batch_residues) {
    pipeline_options opt;
    opt.threads = threads;
    opt.batch_residues = batch_residues;
    return opt;
}

// Records, lines and the sink's own streams arrive in record order whatever
// the threads and the batch size, one record per batch included.
TEST(Pipeline, RecordOrderAtAnyThreadCount) {
    const window_net nw = random_network(1);
    const std::vector<record> recs = random_records(2, 700);
    const expected_run want = expected(nw, recs, recs.size());
    ASSERT_GT(want.totals.responding, 0);
    ASSERT_GT(want.totals.with_repeat, 0);
    for (const int threads : {1, 2, 3, 16}) {
        for (const std::size_t batch : {std::size_t{1}, std::size_t{2000}, default_batch_residues}) {
            vector_source in(recs, 0, recs.size());
            recording_sink sink;
            const run_totals totals = run_records(in, nw, sink, options(threads, batch));
            const std::string what = std::to_string(threads) + " threads, batches of " + std::to_string(batch);
            expect_same(sink, want, what);
            EXPECT_EQ(sink.records, recs.size()) << what;
            EXPECT_EQ(totals.responding, want.totals.responding) << what;
            EXPECT_EQ(totals.with_repeat, want.totals.with_repeat) << what;
            EXPECT_EQ(sink.last_totals.responding, want.totals.responding) << what;
            EXPECT_EQ(sink.last_totals.with_repeat, want.totals.with_repeat) << what;
        }
    }
}

// A sink whose writes take a while, some much longer than scoring a batch,
// so that batches are scored while one is written and pile up behind it:
// the batches must still arrive one write at a time, in record order, none
// lost or written twice, and a write failure behind the pile ends the run
// with every batch before it written.
TEST(Pipeline, SlowWritesComeOneAtATimeInOrder) {
    struct slow_sink : recording_sink {
        std::atomic<int> in_write{0};
        std::atomic<int> overlaps{0};
        void write(const batch_output& b) override {
            if (in_write.fetch_add(1) != 0) overlaps.fetch_add(1);
            const int n = writes;
            std::this_thread::sleep_for(std::chrono::microseconds(n % 7 == 0 ? 3000 : 100));
            try {
                recording_sink::write(b);
            } catch (...) {
                in_write.fetch_sub(1);
                throw;
            }
            in_write.fetch_sub(1);
        }
    };
    const window_net nw = random_network(13);
    const std::vector<record> recs = random_records(14, 500);
    const expected_run want = expected(nw, recs, recs.size());
    for (const int threads : {2, 8}) {
        for (const int fail_at : {-1, 30}) {
            const std::string what = std::to_string(threads) + " threads, failing at " + std::to_string(fail_at);
            vector_source in(recs, 0, recs.size());
            slow_sink sink;
            sink.throw_at_write = fail_at;
            try {
                run_records(in, nw, sink, options(threads, 1500));
                EXPECT_EQ(fail_at, -1) << what;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "write failed") << what;
                EXPECT_EQ(sink.writes, fail_at + 1) << what;
            }
            EXPECT_EQ(sink.overlaps.load(), 0) << what;
            if (fail_at < 0) {
                expect_same(sink, want, what);
            } else {
                EXPECT_TRUE(sink.own == expected(nw, recs, sink.records).own) << what;
            }
        }
    }
}

// A run split in two, the second part started with the code, number and
// totals the first part ended with, hands over the same bytes as one run.
TEST(Pipeline, RunStartsWhereTheOptionsSay) {
    const window_net nw = random_network(3);
    const std::vector<record> recs = random_records(4, 400);
    const expected_run whole = expected(nw, recs, recs.size());
    for (const std::size_t cut : {std::size_t{1}, std::size_t{137}, std::size_t{399}}) {
        for (const int threads : {1, 4}) {
            const expected_run head = expected(nw, recs, cut);
            vector_source first_part(recs, 0, cut);
            recording_sink sink;
            const run_totals at_cut = run_records(first_part, nw, sink, options(threads, 500));
            pipeline_options rest = options(threads, 500);
            rest.start_code = head.code;
            rest.first_number = static_cast<long>(cut) + 1;
            rest.start_totals = at_cut;
            sink.next_first = rest.first_number;
            vector_source second_part(recs, cut, recs.size());
            const run_totals end = run_records(second_part, nw, sink, rest);
            const std::string what = "cut after " + std::to_string(cut) + ", " + std::to_string(threads) + " threads";
            expect_same(sink, whole, what);
            EXPECT_EQ(end.responding, whole.totals.responding) << what;
            EXPECT_EQ(end.with_repeat, whole.totals.with_repeat) << what;
        }
    }
}

// Without the legacy lines only the sink's own streams are made; without
// the profile the other legacy lines stay as they are.
TEST(Pipeline, LegacyLinesCanBeLeftOut) {
    const window_net nw = random_network(5);
    const std::vector<record> recs = random_records(6, 200);
    const expected_run want = expected(nw, recs, recs.size());
    for (const int threads : {1, 4}) {
        pipeline_options none = options(threads, 3000);
        none.legacy_lines = false;
        vector_source in(recs, 0, recs.size());
        recording_sink sink;
        const run_totals totals = run_records(in, nw, sink, none);
        EXPECT_EQ(sink.scan_table, "");
        EXPECT_EQ(sink.report, "");
        EXPECT_EQ(sink.profile, "");
        EXPECT_TRUE(sink.own == want.own);
        EXPECT_EQ(totals.responding, want.totals.responding);

        pipeline_options no_profile = options(threads, 3000);
        no_profile.profile_lines = false;
        vector_source again(recs, 0, recs.size());
        recording_sink partial;
        run_records(again, nw, partial, no_profile);
        EXPECT_EQ(partial.profile, "");
        EXPECT_TRUE(partial.scan_table == want.scan_table);
        EXPECT_TRUE(partial.report == want.report);
    }
}

// A source that throws after some records: those records are still scored
// and handed over, in order, and the run then ends with the source's failure.
TEST(Pipeline, SourceFailureKeepsTheRecordsReadBeforeIt) {
    const window_net nw = random_network(7);
    const std::vector<record> recs = random_records(8, 300);
    for (const long fail_after : {0L, 1L, 120L, 299L}) {
        const expected_run want = expected(nw, recs, static_cast<std::size_t>(fail_after));
        for (const int threads : {1, 2, 8}) {
            vector_source in(recs, 0, recs.size(), fail_after);
            recording_sink sink;
            const std::string what =
                "after " + std::to_string(fail_after) + ", " + std::to_string(threads) + " threads";
            try {
                run_records(in, nw, sink, options(threads, 700));
                ADD_FAILURE() << "no failure: " << what;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "source failed") << what;
            }
            expect_same(sink, want, what);
        }
    }
}

// A sink that fails in format() or write() ends the run with its failure;
// the batches before the failing one are handed over whole.
TEST(Pipeline, SinkFailureEndsTheRun) {
    const window_net nw = random_network(9);
    const std::vector<record> recs = random_records(10, 3000);
    for (const int threads : {1, 4}) {
        vector_source in(recs, 0, recs.size());
        recording_sink sink;
        sink.throw_at_record = 2000;
        try {
            run_records(in, nw, sink, options(threads, 2000));
            ADD_FAILURE() << "no failure from format()";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "format failed");
        }
        EXPECT_LT(sink.records, 2000u);
        EXPECT_TRUE(sink.own == expected(nw, recs, sink.records).own);

        vector_source again(recs, 0, recs.size());
        recording_sink failing;
        failing.throw_at_write = 3;
        try {
            run_records(again, nw, failing, options(threads, 2000));
            ADD_FAILURE() << "no failure from write()";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "write failed");
        }
        EXPECT_EQ(failing.writes, 4);
        EXPECT_TRUE(failing.own == expected(nw, recs, failing.records).own);
    }
}

// With at most `allowed` threads of a user of its own, a child process
// runs the pipeline on 8 threads and reports whether it handed over the
// same bytes as the run without a limit. Threads that cannot be started
// leave their work to the others: no writer thread, no scoring thread, or
// fewer scoring threads than asked.
TEST(Pipeline, ThreadsThatCannotStartLeaveTheirWork) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run as a user with a thread limit";
    const window_net nw = random_network(11);
    const std::vector<record> recs = random_records(12, 600);
    const expected_run want = expected(nw, recs, recs.size());
    // A user no other process runs as, so that the limit counts this child's threads only.
    const auto uid = static_cast<uid_t>(2000000 + ::getpid() % 1000000);
    for (const rlim_t allowed : {1, 2, 3}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{allowed, allowed};
            if (::setgid(uid) != 0 || ::setuid(uid) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(3);
            // The limit must hold: with one allowed, no thread can be started.
            if (allowed == 1) {
                try {
                    std::thread t([] {});
                    t.join();
                    ::_exit(4);
                } catch (const std::system_error&) {
                }
            }
            vector_source in(recs, 0, recs.size());
            recording_sink sink;
            try {
                run_records(in, nw, sink, options(8, 1000));
            } catch (...) {
                ::_exit(2);
            }
            const bool same = sink.scan_table == want.scan_table && sink.report == want.report &&
                              sink.profile == want.profile && sink.own == want.own;
            ::_exit(same ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << allowed;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "with " << allowed << " threads allowed";
    }
}

}  // namespace
