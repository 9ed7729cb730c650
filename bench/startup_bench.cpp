// Start-up benchmarks: the program's weight reader against a straightforward
// reader built on strtof, side by side on the same realistic weight files
// ("Weights1" of 1,001,000 values written %.6f, 9.5 MB, and "Weights2" of
// 2,002), and the vector check of the values not kept in each instruction
// set.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_gen.hpp"
#include "testingshift1/file_io.hpp"
#include "testingshift1/params.hpp"
#include "testingshift1/pipeline.hpp"
#include "testingshift1/weight_files.hpp"
#include "weight_notation.hpp"
#include "weight_scan.hpp"

namespace {

constexpr std::uint64_t seed = 1;

// "Weights1" and "Weights2" of the benchmark data set in a temporary folder
// for the run of the benchmarks.
struct weight_folder {
    std::filesystem::path dir;
    std::string w1;
    std::string w2;

    weight_folder(const weight_folder&) = delete;
    weight_folder& operator=(const weight_folder&) = delete;
    weight_folder() {
        const benchdata::model m = benchdata::make_model(seed);
        w1 = benchdata::weight_text(m.w1);
        w2 = benchdata::weight_text(m.w2);
        dir = std::filesystem::temp_directory_path() / ("ts1-startup-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        put(dir / "Weights1", w1);
        put(dir / "Weights2", w2);
    }
    ~weight_folder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static void put(const std::filesystem::path& path, const std::string& text) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
};

std::vector<float> strtof_read(const std::filesystem::path& path, long count, long keep);

// The folder, once both readers were seen to keep the same floats from it.
const weight_folder& folder() {
    static const weight_folder f;
    static const bool agree = [] {
        const ts1::weights wt = ts1::load_weights(f.dir);
        return wt.w == strtof_read(f.dir / "Weights1", ts1::w_values, ts1::w_kept) &&
               wt.w2 == strtof_read(f.dir / "Weights2", ts1::w2_values, ts1::w2_kept);
    }();
    if (!agree) {
        std::fprintf(stderr, "the readers disagree on %s\n", f.dir.c_str());
        std::exit(1);
    }
    return f;
}

// The whole file, read at once.
std::string whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) throw std::runtime_error(path.string() + ": cannot open");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// The straightforward reader: the whole file read, split at separators
// (at most one comma between two values, none before the first), each item's
// notation checked and the item converted by strtof (d and D read as e); the
// first `keep` of `count` values returned.
std::vector<float> strtof_read(const std::filesystem::path& path, long count, long keep) {
    const std::string text = whole_file(path);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(keep));
    std::string copy;
    std::size_t p = 0;
    long lines = 1;
    for (long n = 0; n < count; ++n) {
        int commas = 0;
        for (; p < text.size() && separator(text[p]); ++p) {
            if (text[p] == '\n') ++lines;
            if (text[p] == ',' && (++commas > 1 || n == 0)) {
                throw std::runtime_error("value " + std::to_string(n + 1) + " is empty (line " + std::to_string(lines) +
                                         ")");
            }
        }
        if (p == text.size()) throw std::runtime_error("value " + std::to_string(n + 1) + " is missing");
        std::size_t q = p;
        while (q < text.size() && !separator(text[q])) ++q;
        const std::string_view item(text.data() + p, q - p);
        if (!ts1::is_number_item(item)) {
            throw std::runtime_error("value " + std::to_string(n + 1) + " is not a number (line " +
                                     std::to_string(lines) + ")");
        }
        // strtof reads the item in place, up to the separator after it; an
        // exponent with d or D is given to it as a copy with e.
        char* end = nullptr;
        float v = std::strtof(item.data(), &end);
        if (end != item.data() + item.size()) {
            copy.assign(item);
            for (char& c : copy) {
                if (c == 'd' || c == 'D') c = 'e';
            }
            v = std::strtof(copy.c_str(), nullptr);
        }
        if (n < keep) values.push_back(v);
        p = q;
    }
    return values;
}

void set_rates(benchmark::State& state) {
    const weight_folder& f = folder();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(f.w1.size() + f.w2.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (ts1::w_values + ts1::w2_values));
}

// Both weight files through the strtof reader (one thread).
void BM_strtof_reader(benchmark::State& state) {
    const weight_folder& f = folder();
    for (auto _ : state) {
        std::vector<float> w = strtof_read(f.dir / "Weights1", ts1::w_values, ts1::w_kept);
        std::vector<float> w2 = strtof_read(f.dir / "Weights2", ts1::w2_values, ts1::w2_kept);
        benchmark::DoNotOptimize(w.data());
        benchmark::DoNotOptimize(w2.data());
    }
    set_rates(state);
}
BENCHMARK(BM_strtof_reader)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both weight files as the program reads them, on 1 and 8 threads and on
// every CPU the process may use.
void BM_program_reader(benchmark::State& state) {
    const weight_folder& f = folder();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const ts1::weights wt = ts1::load_weights(f.dir, threads);
        benchmark::DoNotOptimize(wt.w.data());
    }
    set_rates(state);
}
BENCHMARK(BM_program_reader)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->Arg(1)->Arg(8);
        if (ts1::available_threads() != 1 && ts1::available_threads() != 8) b->Arg(ts1::available_threads());
    })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The check of "Weights1"'s text after the values kept, in memory, on one
// thread, with 16-byte (SSE2) and 32-byte (AVX2) vectors.
void BM_check_part(benchmark::State& state) {
    const auto set = static_cast<ts1::instruction_set>(state.range(0));
    if (set == ts1::instruction_set::avx2 && ts1::widest_instructions() != ts1::instruction_set::avx2) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const std::string& text = folder().w1;
    for (auto _ : state) {
        ts1::part_result r;
        ts1::check_part(text, true, 0, r, set);
        benchmark::DoNotOptimize(r.count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_check_part)
    ->ArgName("avx2")
    ->Arg(static_cast<int>(ts1::instruction_set::sse2))
    ->Arg(static_cast<int>(ts1::instruction_set::avx2))
    ->Unit(benchmark::kMillisecond);

// The same text item by item, as the blocks the masks cannot clear are.
void BM_scan_part(benchmark::State& state) {
    const std::string& text = folder().w1;
    for (auto _ : state) {
        ts1::part_result r;
        ts1::scan_part(text, true, 0, 0, nullptr, r);
        benchmark::DoNotOptimize(r.count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_scan_part)->Unit(benchmark::kMillisecond);

}  // namespace
