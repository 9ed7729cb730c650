// Micro-benchmarks of the program's stages on the benchmark network: one
// window scored (fast scan and the literal network evaluation), a sequence
// scored, the weight files parsed, a profile block and a report block
// formatted, and the SHA-256 of a result file on each way of hashing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/io/sha256.hpp"
#include "io/sha256_variants.hpp"
#include "data_gen.hpp"
#include "testingshift1/fields.hpp"
#include "testingshift1/file_io.hpp"
#include "literal/literal_network.hpp"
#include "testingshift1/network.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/reports.hpp"
#include "testingshift1/pipeline.hpp"
#include "testingshift1/scan.hpp"
#include "sigmoid_lanes.hpp"
#include "testingshift1/weight_files.hpp"

namespace {

constexpr std::uint64_t seed = 1;

// The benchmark network, its scan tables and sequences drawn from the same
// generator as the whole-run data set; saturated, the network of
// bench-data --saturated, whose sums mostly reach |z| >= 88.
struct fixture {
    benchdata::model m;
    ts1::weights wt;
    std::unique_ptr<ts1::window_net> nw;
    std::unique_ptr<ts1::window_net> nw_scalar;  // every exponential through the platform's expf
    std::array<char, ts1::name_width> dd2 = {'>', 'B', '0', '0', '0', '1'};

    explicit fixture(bool saturated) : m(benchdata::make_model(seed)) {
        if (saturated) benchdata::saturate(m);
        wt.w.assign(m.w1.begin(), m.w1.begin() + ts1::w_kept);
        wt.w2.assign(m.w2.begin(), m.w2.begin() + ts1::w2_kept);
        nw = std::make_unique<ts1::window_net>(wt);
        nw_scalar = std::make_unique<ts1::window_net>(wt, ts1::exp_path::scalar);
    }

    // A sequence of exactly L residues from the data set's generator.
    std::string sequence(std::size_t L) const {
        benchdata::sequence_source src(m, seed + 7);
        std::string s;
        while (s.size() < L) {
            const std::string next = src.next();
            for (char c : next) {
                if (c != 'X') s += c;
            }
        }
        return s.substr(0, L);
    }
};

const fixture& data() {
    static const fixture f(false);
    return f;
}

const fixture& saturated_data() {
    static const fixture f(true);
    return f;
}

// One window: the scan of a 40-residue sequence.
void BM_window_scan(benchmark::State& state) {
    const fixture& f = data();
    const std::string seq = f.sequence(40);
    ts1::window_scores ws;
    int code = 0;
    for (auto _ : state) {
        ts1::scan_windows(seq, *f.nw, code, ws);
        benchmark::DoNotOptimize(ws.best_score.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_window_scan);

// One window the literal way: for each of the four shift patterns, 39
// encoder calls, each followed by fill_slot, then eval_network over all 780
// inputs; the best score is kept.
void BM_window_literal(benchmark::State& state) {
    const fixture& f = data();
    const std::string seq = " " + f.sequence(40);  // position 0 reads as a blank
    literal::input x{};
    literal::onehot vec{};
    int code = 0;
    for (auto _ : state) {
        float best = 0.0f;
        for (int m = 1; m <= ts1::nshift; ++m) {
            for (int p = 1; p <= ts1::nwin; ++p) {
                literal::codir1(seq[static_cast<std::size_t>(ts1::ipos(m, p))], vec, code);
                literal::fill_slot(x, p, vec);
            }
            const float s = literal::eval_network(x, f.wt);
            if (s > best) best = s;
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_window_literal);

// A single evaluation of the literal network on a filled input.
void BM_eval_network(benchmark::State& state) {
    const fixture& f = data();
    const std::string seq = f.sequence(39);
    literal::input x{};
    literal::onehot vec{};
    int code = 0;
    for (int p = 1; p <= ts1::nwin; ++p) {
        literal::codir1(seq[static_cast<std::size_t>(p - 1)], vec, code);
        literal::fill_slot(x, p, vec);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(literal::eval_network(x, f.wt));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_eval_network);

// A sequence of 350 residues scored and its hits found; unknown:1 puts an
// unknown residue X in the middle, so that the windows around it take the
// general path; vector:0 keeps the platform's expf for every sigmoid.
void BM_sequence_scan(benchmark::State& state) {
    const fixture& f = data();
    std::string seq = f.sequence(350);
    if (state.range(0) != 0) seq[175] = 'X';
    const ts1::window_net& nw = state.range(1) != 0 ? *f.nw : *f.nw_scalar;
    ts1::sequence_result r;
    const int in1 = ts1::window_count(seq.size());
    for (auto _ : state) {
        ts1::score_sequence(nw, seq, r.code_out, r);
        benchmark::DoNotOptimize(r.hits.hit_positions.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * in1);
    state.counters["windows"] = in1;
}
BENCHMARK(BM_sequence_scan)->ArgNames({"unknown", "vector"})->ArgsProduct({{0, 1}, {1, 0}});

// The sigmoid stage (12 hidden and 4 output sigmoids a window) by each
// exponential this CPU runs, on hidden sums of the benchmark network or of
// the saturated one, for `windows` windows a call (one, or as many as the
// scan holds).
void BM_sigmoid_stage(benchmark::State& state) {
    const auto v = static_cast<ts1::exp_variant>(state.range(0));
    const auto windows = static_cast<std::size_t>(state.range(1));
    const std::vector<ts1::exp_variant> runnable = ts1::runnable_exp_variants();
    if (std::find(runnable.begin(), runnable.end(), v) == runnable.end()) {
        state.SkipWithError("this CPU does not run the variant");
        return;
    }
    state.SetLabel(ts1::exp_variant_name(v));
    const fixture& f = state.range(2) != 0 ? saturated_data() : data();
    ts1::output_weights w2{};
    for (int n = 0; n <= ts1::nhid; ++n) w2[static_cast<std::size_t>(n)] = f.wt.W2(n, 1);
    // Sums spread as the scan's: the bias weight plus one weight per slot.
    std::vector<ts1::pattern_sums> sums(256);
    for (std::size_t i = 0; i < sums.size(); ++i) {
        for (std::size_t m = 0; m < ts1::nshift; ++m) {
            for (int n = 1; n <= ts1::nhid; ++n) {
                float s = f.nw->bias_weight(n);
                for (int p = 1; p <= ts1::nwin; ++p) {
                    s = f.nw->slot_weight(
                            n, p,
                            1 + static_cast<int>((i * 7 + m * 3 + static_cast<std::size_t>(p) * 11) % ts1::ncodes)) +
                        s;
                }
                sums[i][m][n - 1] = s;
            }
        }
    }
    std::vector<ts1::lanes> scores(windows);
    std::size_t i = 0;
    for (auto _ : state) {
        ts1::sigmoid_stage(v, std::span(sums.data() + i, windows), scores.data(), w2);
        benchmark::DoNotOptimize(scores.data());
        benchmark::ClobberMemory();
        i = (i + windows) % (sums.size() - windows);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * windows));
}
BENCHMARK(BM_sigmoid_stage)
    ->ArgNames({"variant", "windows", "saturated"})
    ->ArgsProduct({{static_cast<int>(ts1::exp_variant::scalar), static_cast<int>(ts1::exp_variant::avx2),
                    static_cast<int>(ts1::exp_variant::avx512)},
                   {1, static_cast<int>(ts1::sigmoid_block)},
                   {0, 1}});

// "Weights1" as the data set writes it, in a temporary file for the run of
// the benchmarks.
struct weight_file {
    std::filesystem::path path;
    std::size_t bytes = 0;

    weight_file() {
        path = std::filesystem::temp_directory_path() / ("ts1-bench-Weights1-" + std::to_string(::getpid()));
        const std::string text = benchdata::weight_text(data().m.w1);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
        bytes = text.size();
    }
    ~weight_file() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const weight_file& weights1() {
    static const weight_file f;
    return f;
}

// All 1,001,000 values of "Weights1" read and checked, the 2,783 that take
// part kept, on 1 thread and on every CPU the process may use.
void BM_read_weights1(benchmark::State& state) {
    const weight_file& wf = weights1();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ts1::input_file file(wf.path, "Weights1");
        std::vector<float> w = ts1::read_weight_values(file, ts1::w_values, ts1::w_kept, threads);
        benchmark::DoNotOptimize(w.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wf.bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * ts1::w_values);
}
BENCHMARK(BM_read_weights1)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->Arg(1);
        if (ts1::available_threads() > 1) b->Arg(ts1::available_threads());
    })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Scores of a 350-residue sequence, its own hits and one more every 15
// windows (a repeat), as the formatters see them.
struct scored_sequence {
    std::string seq;
    ts1::window_scores ws;
    ts1::hit_result h;

    scored_sequence() {
        const fixture& f = data();
        seq = f.sequence(350);
        int code = 0;
        ts1::scan_windows(seq, *f.nw, code, ws);
        const int in1 = ts1::window_count(seq.size());
        for (int k = 1; k <= in1; k += 15) ws.best_score[static_cast<std::size_t>(k - 1)] = 0.1234f;
        ts1::find_hits(std::span<const float>(ws.best_score.data(), static_cast<std::size_t>(in1)), h);
    }
};

const scored_sequence& scored() {
    static const scored_sequence s;
    return s;
}

// The profile block of a 350-residue sequence: a header and 350 lines.
void BM_profile_block(benchmark::State& state) {
    const scored_sequence& s = scored();
    ts1::fields::buffer out;
    for (auto _ : state) {
        out.clear();
        ts1::profile_block(out, data().dd2, s.h.mark(), s.seq, s.ws);
        benchmark::DoNotOptimize(out.view().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(s.seq.size()));
}
BENCHMARK(BM_profile_block);

// The report block of the same sequence: more than 20 hits, 20 listed, and a repeat.
void BM_report_block(benchmark::State& state) {
    const scored_sequence& s = scored();
    ts1::fields::buffer out;
    for (auto _ : state) {
        out.clear();
        ts1::report_block(out, 1, data().dd2, static_cast<int>(s.seq.size()), s.h);
        benchmark::DoNotOptimize(out.view().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["hits"] = s.h.hit_count();
    state.counters["repeat"] = s.h.repeat.found ? 1 : 0;
}
BENCHMARK(BM_report_block);

// 256 MiB of random bytes, as much as a large result file, made once.
const std::string& sha256_input() {
    static const std::string bytes = [] {
        std::string s(std::size_t{256} << 20, '\0');
        std::uint64_t x = seed;
        for (std::size_t i = 0; i < s.size(); i += 8) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            const std::uint64_t v = x >> 16;
            std::memcpy(s.data() + i, &v, 8);
        }
        return s;
    }();
    return bytes;
}

// The SHA-256 of the 256 MiB on one variant, fed as the safe output writer
// passes its bytes on: in pieces of 64 KiB.
void BM_sha256(benchmark::State& state) {
    const auto v = static_cast<ts1::io::detail::sha256_variant>(state.range(0));
    const std::vector<ts1::io::detail::sha256_variant> runnable = ts1::io::detail::runnable_sha256_variants();
    if (std::find(runnable.begin(), runnable.end(), v) == runnable.end()) {
        state.SkipWithError("this CPU does not run the variant");
        return;
    }
    state.SetLabel(ts1::io::detail::sha256_variant_name(v));
    const std::string_view bytes = sha256_input();
    constexpr std::size_t piece = 64 * 1024;
    for (auto _ : state) {
        ts1::io::sha256 h = ts1::io::detail::sha256_using(v);
        for (std::size_t at = 0; at < bytes.size(); at += piece) h.update(bytes.substr(at, piece));
        benchmark::DoNotOptimize(h.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_sha256)
    ->ArgName("variant")
    ->Arg(static_cast<int>(ts1::io::detail::sha256_variant::portable))
    ->Arg(static_cast<int>(ts1::io::detail::sha256_variant::sha_ni))
    ->Unit(benchmark::kMillisecond);

}  // namespace
