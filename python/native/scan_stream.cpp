#include "scan_stream.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "gil.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/residues.hpp"
#include "sequences.hpp"

namespace ts1py {

namespace {

// Thrown by the run's source and sink once the stream is stopped, to end the run.
struct stream_cancelled {};

// Batches of results waiting for the iterating thread, at most.
constexpr std::size_t result_batches = 4;

// How long the iterating thread waits, without the GIL, before it looks for
// a signal such as Ctrl-C.
constexpr std::chrono::milliseconds signal_check_interval{50};

// Sets a flag for as long as it lives.
class busy_flag {
public:
    explicit busy_flag(bool& flag) : flag_(flag) { flag_ = true; }
    ~busy_flag() { flag_ = false; }
    busy_flag(const busy_flag&) = delete;
    busy_flag& operator=(const busy_flag&) = delete;

private:
    bool& flag_;
};

constexpr const char* stream_doc = R"(The results of Network.scan_many, an iterator of ScanResult in input order.

The sequences are scored on the library's threads while the GIL is released;
each step takes only a few more sequences from the iterable, so memory stays
flat. close() (or leaving a with block, or dropping the iterator) stops the
run and its threads.)";

}  // namespace

scan_stream::scan_stream(std::shared_ptr<const ts1::window_net> nw, py::iterable sequences, int threads, int code,
                         std::shared_ptr<const result_types> types)
    : nw_(std::move(nw)),
      types_(std::move(types)),
      // Enough queued sequences for a batch on every CPU that scores.
      high_water_(static_cast<std::size_t>(std::min(threads, ts1::available_threads()) + 1) *
                  ts1::default_batch_residues),
      source_(x_, high_water_ / 2),
      sink_(x_, result_batches),
      items_(py::iter(sequences)) {
    options_.threads = threads;
    options_.batch_residues = ts1::default_batch_residues;
    options_.legacy_lines = false;
    options_.start_code = code;
}

scan_stream::~scan_stream() { cancel(); }

bool scan_stream::source::next(ts1::record& r) {
    std::unique_lock lock(x_.m);
    x_.to_source.wait(lock, [this] { return x_.cancelled || !x_.sequences.empty() || x_.sequences_ended; });
    if (x_.cancelled) throw stream_cancelled{};
    if (x_.sequences.empty()) return false;
    r.seq.swap(x_.sequences.front());
    x_.sequences.pop_front();
    const bool was_above = x_.queued_cost >= low_water_;
    x_.queued_cost -= r.seq.size() + ts1::record_cost;
    const bool running_low = was_above && !x_.sequences_ended && x_.queued_cost < low_water_;
    lock.unlock();
    // The residues are scored whole, as given: no name field precedes them.
    r.name_field.fill(' ');
    r.gt_column = 0;
    r.tag.clear();
    if (running_low) x_.to_consumer.notify_one();
    return true;
}

void scan_stream::sink::write(const ts1::batch_output& b) {
    // The batch's results are the run's until write() returns: copied, each
    // with its windows, hits and code, for the iterating thread.
    std::vector<scored> results;
    results.reserve(b.results.size());
    for (std::size_t i = 0; i < b.results.size(); ++i) results.push_back({b.records[i].seq.size(), b.results[i]});
    {
        std::unique_lock lock(x_.m);
        x_.to_sink.wait(lock, [this] { return x_.cancelled || x_.results.size() < limit_; });
        if (x_.cancelled) throw stream_cancelled{};
        x_.results.push_back(std::move(results));
    }
    x_.to_consumer.notify_one();
}

void scan_stream::start() {
    run_ = std::thread([this] {
        std::exception_ptr failure;
        try {
            ts1::run_records(source_, *nw_, sink_, options_);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(x_.m);
            x_.run_ended = true;
            x_.run_failure = failure;
        }
        x_.to_consumer.notify_all();
    });
}

py::object scan_stream::next() {
    if (busy_) throw py::value_error("ScanStream is already being iterated");
    if (finished_) throw py::stop_iteration();
    const busy_flag busy(busy_);
    if (!run_.joinable()) start();
    feed();
    for (;;) {
        if (unread_ < batch_.size()) {
            py::object identifier = std::move(pending_.front());
            pending_.pop_front();
            scored& s = batch_[unread_++];
            return make_result(s.length, std::move(s.result), std::move(identifier), types_);
        }
        if (take_results()) continue;
        wait_for_run();
    }
}

void scan_stream::close() {
    if (busy_) throw py::value_error("ScanStream is being iterated");
    const busy_flag busy(busy_);
    cancel();
}

// Pulls sequences from the iterable until the queue holds high_water_ of
// them, the iterable ends, or high_water_ of them were pulled in this call:
// when the run scores faster than the iterable gives, the queue never fills,
// and results must still be handed out. They are queued a batch's worth at a
// time, so that the run's reading thread is woken once per batch, not per
// sequence. A bad item or an Exception from the iterable ends the sequences
// there and is raised after the results before it; any other exception
// (KeyboardInterrupt, SystemExit) stops the run at once.
void scan_stream::feed() {
    if (!pulling_) return;
    std::size_t queued = 0;
    {
        std::lock_guard lock(x_.m);
        queued = x_.queued_cost;
    }
    std::size_t pulled_cost = 0;
    while (pulling_ && pulled_cost < high_water_ && queued + pulled_cost < high_water_) {
        if (!pull()) break;
        pulled_cost += chunk_.back().size() + ts1::record_cost;
        if (chunk_cost_ >= options_.batch_residues) queue_chunk();
    }
    queue_chunk();
    if (!pulling_) end_sequences();
}

// Takes the next item of the iterable into chunk_; false at its end or
// at a bad item (pulling_ then false).
bool scan_stream::pull() {
    PyObject* raw = PyIter_Next(items_.ptr());
    if (raw == nullptr) {
        if (PyErr_Occurred() != nullptr) {
            py::error_already_set raised;
            if (!raised.matches(PyExc_Exception)) {
                cancel();
                throw raised;
            }
            item_failure_ = std::make_exception_ptr(std::move(raised));
        }
        pulling_ = false;
        return false;
    }
    const py::object item = py::reinterpret_steal<py::object>(raw);
    sequence_item s;
    try {
        s = stream_item(item, pulled_ + 1);
    } catch (...) {
        item_failure_ = std::current_exception();
        pulling_ = false;
        return false;
    }
    ++pulled_;
    pending_.push_back(std::move(s.identifier));
    chunk_.push_back(std::move(s.residues));
    chunk_cost_ += chunk_.back().size() + ts1::record_cost;
    return true;
}

// Hands the sequences pulled so far to the run.
void scan_stream::queue_chunk() {
    if (chunk_.empty()) return;
    {
        std::lock_guard lock(x_.m);
        for (std::string& s : chunk_) x_.sequences.push_back(std::move(s));
        x_.queued_cost += chunk_cost_;
    }
    x_.to_source.notify_one();
    chunk_.clear();
    chunk_cost_ = 0;
}

void scan_stream::end_sequences() {
    pulling_ = false;
    {
        std::lock_guard lock(x_.m);
        x_.sequences_ended = true;
    }
    x_.to_source.notify_one();
}

// Takes the next batch of results, if one is there; ends the stream when
// the run has ended and every result is handed out.
bool scan_stream::take_results() {
    {
        std::unique_lock lock(x_.m);
        if (x_.results.empty()) {
            if (!x_.run_ended) return false;
            std::exception_ptr failure = std::move(x_.run_failure);
            lock.unlock();
            finish(std::move(failure));
        }
        batch_ = std::move(x_.results.front());
        x_.results.pop_front();
    }
    x_.to_sink.notify_one();
    unread_ = 0;
    return true;
}

// Waits, without the GIL, for results, for the run to end or for the queue
// of sequences to run low; then handles a pending signal and tops the queue up.
void scan_stream::wait_for_run() {
    {
        const without_gil nogil;
        std::unique_lock lock(x_.m);
        x_.to_consumer.wait_for(lock, signal_check_interval, [this] {
            return !x_.results.empty() || x_.run_ended || (!x_.sequences_ended && x_.queued_cost < high_water_ / 2);
        });
    }
    if (PyErr_CheckSignals() != 0) {
        py::error_already_set raised;
        cancel();
        throw raised;
    }
    feed();
}

// Once the run has ended (with run_failure, if it failed) and its results
// are handed out: raises what ends the stream.
void scan_stream::finish(std::exception_ptr run_failure) {
    finished_ = true;
    items_ = py::none();  // the iterable goes as soon as it is used up
    const std::exception_ptr failure = run_failure ? run_failure : item_failure_;
    item_failure_ = nullptr;
    // The run's thread has nothing left to do but end.
    run_.join();
    if (failure) std::rethrow_exception(failure);
    throw py::stop_iteration();
}

void scan_stream::cancel() {
    {
        std::lock_guard lock(x_.m);
        x_.cancelled = true;
    }
    x_.to_source.notify_all();
    x_.to_sink.notify_all();
    if (run_.joinable()) {
        const without_gil nogil;
        run_.join();
    }
    finished_ = true;
    pulling_ = false;
    items_ = py::none();
    pending_.clear();
    item_failure_ = nullptr;
    batch_.clear();
    unread_ = 0;
    std::lock_guard lock(x_.m);
    x_.sequences.clear();
    x_.results.clear();
}

void bind_scan_stream(py::module_& m) {
    py::class_<scan_stream>(m, "ScanStream", stream_doc)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &scan_stream::next)
        .def("close", &scan_stream::close, "Stops the run and its threads; the stream yields nothing more.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](scan_stream& s, const py::args&) {
            s.close();
            return false;
        });
}

}  // namespace ts1py
