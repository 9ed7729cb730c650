// scan_many: sequences pulled from a Python iterable and scored as a run
// scores them, on the library's threads, their results handed back in order.
//
// Only the thread iterating the stream touches Python. Each __next__ first
// tops up a bounded queue of sequences from the iterable, then takes the
// next result, waiting without the GIL while the run scores. The run
// (run_records on a thread of its own) takes sequences from that queue and
// hands each scored batch to a bounded queue of results, so memory stays
// flat however many sequences pass.
#pragma once

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testingshift1/network.hpp"
#include "testingshift1/pipeline.hpp"
#include "results.hpp"

namespace ts1py {

namespace py = pybind11;

class scan_stream {
public:
    // Scores the sequences of `sequences` (an iterable) with nw on `threads`
    // scoring threads, the first entering with encoder code `code`.
    scan_stream(std::shared_ptr<const ts1::window_net> nw, py::iterable sequences, int threads, int code,
                std::shared_ptr<const result_types> types);
    // Stops the run and its threads.
    ~scan_stream();
    scan_stream(const scan_stream&) = delete;
    scan_stream& operator=(const scan_stream&) = delete;

    // The next ScanResult. Raises StopIteration after the last; what the
    // iterable raised, or a TypeError or ValueError for a bad item, after the
    // results of the items before it; KeyboardInterrupt and the like at once,
    // ending the run.
    py::object next();
    // Stops the run; later calls of next() raise StopIteration.
    void close();

private:
    // A sequence's result as the run hands it over.
    struct scored {
        std::size_t length;  // residues
        ts1::sequence_result result;
    };

    // What the iterating thread and the run's threads share.
    struct exchange {
        std::mutex m;
        std::condition_variable to_source;    // sequences queued, or cancelled
        std::condition_variable to_sink;      // room for results, or cancelled
        std::condition_variable to_consumer;  // results, sequences running low, or the run ended
        std::deque<std::string> sequences;    // queued for the run
        std::size_t queued_cost = 0;          // their batch cost (residues plus record_cost each)
        bool sequences_ended = false;
        std::deque<std::vector<scored>> results;  // batches of results, in record order
        bool cancelled = false;
        bool run_ended = false;
        std::exception_ptr run_failure;
    };

    class source : public ts1::record_source {
    public:
        source(exchange& x, std::size_t low_water) : x_(x), low_water_(low_water) {}
        bool next(ts1::record& r) override;

    private:
        exchange& x_;
        std::size_t low_water_;
    };

    class sink : public ts1::run_sink {
    public:
        sink(exchange& x, std::size_t limit) : x_(x), limit_(limit) {}
        void write(const ts1::batch_output& b) override;

    private:
        exchange& x_;
        std::size_t limit_;
    };

    void start();
    void feed();
    bool pull();
    void queue_chunk();
    void end_sequences();
    bool take_results();
    void wait_for_run();
    [[noreturn]] void finish(std::exception_ptr run_failure);
    void cancel();

    std::shared_ptr<const ts1::window_net> nw_;
    std::shared_ptr<const result_types> types_;
    ts1::pipeline_options options_;
    std::size_t high_water_;  // queued cost up to which sequences are pulled
    exchange x_;
    source source_;
    sink sink_;
    std::thread run_;

    // The iterating thread's own state, used with the GIL held.
    py::object items_;                 // the iterator over the sequences
    long pulled_ = 0;                  // items taken from it
    bool pulling_ = true;              // the iterator may have more
    std::deque<py::object> pending_;   // identifiers of the sequences whose results are to come
    std::vector<std::string> chunk_;   // sequences pulled, not yet queued for the run
    std::size_t chunk_cost_ = 0;       // their batch cost
    std::exception_ptr item_failure_;  // raised after the results of the items before it
    std::vector<scored> batch_;        // results being handed out
    std::size_t unread_ = 0;           // batch_[unread_..] are not yet handed out
    bool busy_ = false;                // a next() or close() is running
    bool finished_ = false;
};

// Defines ScanStream in m.
void bind_scan_stream(py::module_& m);

}  // namespace ts1py
