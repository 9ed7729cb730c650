// Differential test: for every generated case, runs the real program and
// the reference model in separate scratch folders holding identical inputs,
// and requires the same exit status, the same emptiness of standard error,
// the same standard output and the same files, byte for byte, afterwards.
//
// Every case runs the real program on one CPU; some also on two, on seven
// (when the machine allows) and with no restriction, each compared with the
// reference.  A mismatch prints the seed, the run, the file and the first
// differing line of both, and keeps the case's scratch folder.
//
//   reference_difftest --real PROGRAM --model REFERENCE [--first N] [--count N]
//                      [--jobs N] [--scratch DIR] [--timeout SECONDS] [--keep] [--verbose]
//   reference_difftest --write-case DIR --first N     (inputs of one case only)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_generator.hpp"

namespace fs = std::filesystem;

namespace {

// Settings taken from the command line. The initial values apply when an option is absent. A
// non-empty write_case switches main to writing one case's inputs, and then real and model may
// stay empty.
struct Options {
    std::string real;
    std::string model;
    std::uint64_t first = 1;
    std::uint64_t count = 300;
    int jobs = 2;
    std::string scratch = "difftest-scratch";
    int timeout = 120;
    bool keep = false;
    bool verbose = false;
    std::string write_case;
};

// Ends the process, so callers need no return or error path after it. Exit status 2 marks a usage
// or setup failure, apart from 1, which main returns for mismatches.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "reference_difftest: %s\n"
                 "usage: reference_difftest --real PROGRAM --model REFERENCE [--first N] [--count N]\n"
                 "                          [--jobs N] [--scratch DIR] [--timeout S] [--keep] [--verbose]\n"
                 "       reference_difftest --write-case DIR --first N\n",
                 why);
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option. It advances the loop's own i by reference,
        // so the value isn't then parsed as an option itself.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--real") {
            o.real = value();
        } else if (a == "--model") {
            o.model = value();
        } else if (a == "--first") {
            o.first = std::stoull(value());
        } else if (a == "--count") {
            o.count = std::stoull(value());
        } else if (a == "--jobs") {
            // At least one worker is needed: with none, no case would run and the final count of
            // mismatches would be 0, which reads as success.
            o.jobs = std::max(1, std::stoi(value()));
        } else if (a == "--scratch") {
            o.scratch = value();
        } else if (a == "--timeout") {
            o.timeout = std::stoi(value());
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--write-case") {
            o.write_case = value();
        } else {
            usage(("unknown argument " + a).c_str());
        }
    }
    // Checked after the whole line is parsed, so the options may come in any order.
    if (o.write_case.empty() && (o.real.empty() || o.model.empty())) {
        usage("--real and --model are required");
    }
    return o;
}

// Reads through stream buffer iterators, which keep white space and line ends as they are. A file
// that can't be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The stream is tested after the write, so a failed open is noticed
// here too, and the process then ends with status 2.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "reference_difftest: cannot write %s\n", p.c_str());
        std::exit(2);
    }
}

// Lays out one case's inputs in dir, creating it if needed. It is called afresh for each run,
// because the programs may change files in their folder and the next run must start from the same
// bytes.
void write_inputs(const casegen::Case& c, const fs::path& dir) {
    fs::create_directories(dir);
    for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
    for (const std::string& name : c.dirs) fs::create_directories(dir / name);
}

// What one run left behind, apart from the files in its folder; compare_runs reads those from the
// folder itself.
struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    bool timed_out = false;
    std::string out;
    std::string err;
    double seconds = 0;
};

// Runs `exe` with `args` in `dir`, standard input from /dev/null, standard
// output and error into files beside `dir`, restricted to `cpus` unless it
// is empty.
RunResult run_in(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir,
                 const std::vector<int>& cpus, int timeout) {
    // Kept next to dir and not inside it, so folder_files doesn't take the captured output for a
    // file the program made.
    const std::string out_path = dir.string() + ".stdout";
    const std::string err_path = dir.string() + ".stderr";
    // The strings and the pointer array are built before the fork, since allocating memory in the
    // child of a threaded process could deadlock on a lock held by another thread. argv points
    // into argv_s, which must stay unchanged until the exec.
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    cpu_set_t set;
    CPU_ZERO(&set);
    // Filled even when cpus is empty, but the child applies the set only when there is at least
    // one CPU in it.
    for (int cpu : cpus) CPU_SET(cpu, &set);
    const std::string dir_s = dir.string();

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::chdir(dir_s.c_str()) != 0) ::_exit(126);
        // The folder has already been changed by now, so a relative output path would be resolved
        // inside dir. main avoids this by making the scratch path absolute.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Setup failures in the child leave with 126 and a failed exec with 127, so the parent
        // sees them as ordinary exit statuses.
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The affinity is set in the child before the exec, and it carries over into the new
        // program. The harness's own threads keep theirs.
        if (!cpus.empty() && ::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    RunResult r;
    int wstatus = 0;
    // Polls without blocking so that the time limit can be checked between looks. After a kill the
    // loop goes on until waitpid has collected the child, which leaves no zombie and fills
    // wstatus.
    for (;;) {
        const pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
        if (got == pid) break;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The timed_out flag makes sure the kill is sent once, even though the child may take a
        // few more rounds to be reaped.
        if (elapsed > timeout && !r.timed_out) {
            ::kill(pid, SIGKILL);
            r.timed_out = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A signal is folded into the same number as an exit status: a run killed at the time limit by
    // SIGKILL, signal 9, gives 128 + 9 = 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Read after the child has been reaped, when it can write no more.
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// Snapshot of the top level of dir, from name to bytes. Subfolders are not entered; a folder is
// represented by a fixed marker, so two runs agree on it if both have a non-file of that name. The
// map's sorted order keeps reports in a stable order.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path()) : "<not a file>";
    }
    return files;
}

// Makes a line printable for the report, cutting it after 240 bytes and marking the cut with dots
// after the closing quote. A tab, for example, comes out as \x09.
std::string escaped(const std::string& s) {
    std::string o = "\"";
    // The unsigned type matters: a byte of 0xff must reach the range tests and the %02x format as
    // 255, not as a negative number.
    for (unsigned char c : s.substr(0, 240)) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            o += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            o += buf;
        }
    }
    o += s.size() > 240 ? "\"..." : "\"";
    return o;
}

// The first line where two texts differ, both shown.
std::string first_difference(const std::string& want, const std::string& got) {
    size_t line = 1;
    // One offset serves both texts, because the loop moves on only when the lines so far were
    // identical, line feeds included.
    size_t start = 0;
    for (;;) {
        const size_t ew = want.find('\n', start);
        const size_t eg = got.find('\n', start);
        // Without a further line feed, ew is npos and substr stops at the end of the text. After a
        // final line feed start equals the size, and the placeholder stands for the missing line.
        const std::string lw = start >= want.size() ? "<end of file>" : want.substr(start, ew - start);
        const std::string lg = start >= got.size() ? "<end of file>" : got.substr(start, eg - start);
        const bool end_w = ew == std::string::npos;
        const bool end_g = eg == std::string::npos;
        if (lw != lg || end_w != end_g || (end_w && end_g)) {
            std::ostringstream o;
            o << "line " << line << " (sizes " << want.size() << " and " << got.size() << " bytes)\n"
              << "    reference: " << escaped(lw) << (end_w && start < want.size() ? " (no line feed)" : "")
              << "\n    real:      " << escaped(lg) << (end_g && start < got.size() ? " (no line feed)" : "") << "\n";
            return o.str();
        }
        start = ew + 1;
        ++line;
    }
}

// Differences between the reference's run and the real one; empty when
// they agree.
std::string compare_runs(const RunResult& want, const fs::path& want_dir, const RunResult& got,
                         const fs::path& got_dir) {
    std::ostringstream o;
    // A timeout counts as a mismatch even if the reference was killed too and both have status
    // 137. The reference's own timeout is reported by the worker in main.
    if (got.timed_out) o << "  the real program timed out\n";
    if (want.status != got.status) {
        o << "  exit status: reference " << want.status << ", real " << got.status << "\n";
    }
    // Only whether anything was written is compared, so the wording of error messages may differ
    // between the two programs.
    if (want.err.empty() != got.err.empty()) {
        o << "  standard error: reference " << (want.err.empty() ? "empty" : escaped(want.err)) << ", real "
          << (got.err.empty() ? "empty" : escaped(got.err)) << "\n";
    }
    if (want.out != got.out) o << "  standard output differs at " << first_difference(want.out, got.out);
    const auto wf = folder_files(want_dir);
    const auto gf = folder_files(got_dir);
    for (const auto& [name, bytes] : wf) {
        const auto it = gf.find(name);
        if (it == gf.end()) {
            o << "  file " << name << ": present after the reference's run, missing after the real one\n";
        } else if (it->second != bytes) {
            o << "  file " << name << " differs at " << first_difference(bytes, it->second);
        }
    }
    // The first loop finds missing and changed files; this one finds names that only the real run
    // left.
    for (const auto& [name, bytes] : gf) {
        if (wf.count(name) == 0) o << "  file " << name << ": created by the real program only\n";
    }
    return o.str();
}

// Counters kept once per case by a worker, then added to the shared total under the lock. The
// error, sequence, hit and repeat counts come from the reference's run, so they describe the
// inputs covered and count each case once however many real runs it has.
struct Stats {
    long cases = 0;
    long error_cases = 0;
    long sequences = 0;
    long seq_no_hits = 0;
    long seq_few_hits = 0;
    long seq_many_hits = 0;
    long cases_with_repeat = 0;
    long real_runs = 0;
    long mismatched_cases = 0;
    double model_seconds = 0;
    double real_seconds = 0;
};

// Hit counts of the sequences with windows, from the reference's scan table
// (length in columns 16-22, hits in 23-29, total of repeats in 39-45).
void count_hits(const std::string& scan, Stats& s) {
    std::istringstream in(scan);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        // Skips lines too short to be table rows, and keeps the substr calls below in range, since
        // substr throws when its start lies past the end.
        if (line.size() < 52) continue;
        // Stored before the length test, so the repeat total is taken from the last row even when
        // that row's sequence is too short to be counted.
        last = line;
        // A sequence shorter than 40 has no window and is left out of the hit counts. Text that
        // isn't a number converts to 0 and is skipped the same way.
        if (std::strtol(line.substr(15, 7).c_str(), nullptr, 10) < 40) continue;
        const long nhit = std::strtol(line.substr(22, 7).c_str(), nullptr, 10);
        ++s.sequences;
        if (nhit == 0)
            ++s.seq_no_hits;
        else if (nhit <= 20)
            ++s.seq_few_hits;
        else
            ++s.seq_many_hits;
    }
    if (!last.empty() && std::strtol(last.substr(38, 7).c_str(), nullptr, 10) > 0) {
        ++s.cases_with_repeat;
    }
}

// One planned run of the real program. The name becomes part of its folder name, so it must be
// unique within a case.
struct RealRun {
    std::string name;
    std::vector<int> cpus;  // empty: no restriction
};

// The runs of the real program for one case: always on one CPU, and by
// turns on two, on seven and on all.
std::vector<RealRun> real_runs(std::uint64_t seed, int worker, const std::vector<int>& allowed) {
    const size_t n = allowed.size();
    auto cpus_from = [&](size_t count) {
        std::vector<int> v;
        // Starts at the worker's own position and wraps around, which spreads parallel workers
        // over the CPUs. With allowed CPUs 0 to 3, worker 3 asking for two gets 3 and 0.
        for (size_t i = 0; i < count; ++i) v.push_back(allowed[(static_cast<size_t>(worker) + i) % n]);
        return v;
    };
    std::vector<RealRun> runs = {{"cpus1", cpus_from(1)}};
    // The remainder of the seed picks the extra run, so a given seed repeats the same choice on
    // the same machine: seed 5 adds two CPUs, 6 adds seven, 7 adds the unrestricted run and 8 adds
    // nothing.
    if (seed % 4 == 1 && n >= 2) runs.push_back({"cpus2", cpus_from(2)});
    if (seed % 4 == 2 && n >= 7) runs.push_back({"cpus7", cpus_from(7)});
    if (seed % 4 == 3) runs.push_back({"all", {}});
    return runs;
}

// Text for the mismatch report; an empty list has the same meaning here as in run_in.
std::string cpu_list(const std::vector<int>& cpus) {
    if (cpus.empty()) return "no restriction";
    std::ostringstream s;
    s << "cpus";
    for (int c : cpus) s << ' ' << c;
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse_options(argc, argv);
    if (!opt.write_case.empty()) {
        const casegen::Case c = casegen::generate(opt.first);
        write_inputs(c, opt.write_case);
        std::printf("seed %llu: %s\n", static_cast<unsigned long long>(c.seed), c.label.c_str());
        // The arguments are printed because they aren't part of the written folder, and are needed
        // to repeat the case by hand.
        if (!c.args.empty()) {
            std::printf("arguments:");
            for (const std::string& a : c.args) std::printf(" %s", a.c_str());
            std::printf("\n");
        }
        return 0;
    }
    // run_in changes the folder before the exec, and execv doesn't search PATH, so both programs
    // need absolute paths.
    const std::string real = fs::absolute(opt.real).string();
    const std::string model = fs::absolute(opt.model).string();
    const fs::path scratch = fs::absolute(opt.scratch);
    fs::create_directories(scratch);

    cpu_set_t mask;
    CPU_ZERO(&mask);
    sched_getaffinity(0, sizeof mask, &mask);
    // CPU numbers this process may use. They can have gaps, for example in a container, so later
    // code picks CPUs by position in this list and not by number.
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) allowed.push_back(cpu);
    }

    std::atomic<std::uint64_t> next{0};
    std::mutex mu;
    Stats stats;
    const auto start = std::chrono::steady_clock::now();

    // Body of each thread: takes cases until none are left, runs the reference once per case, then
    // compares each real run with that one result.
    auto worker = [&](int w) {
        for (;;) {
            // The atomic increment hands each index to exactly one worker. A worker that draws an
            // index at or past the count stops.
            const std::uint64_t index = next++;
            if (index >= opt.count) return;
            const std::uint64_t seed = opt.first + index;
            const casegen::Case c = casegen::generate(seed);
            const fs::path base = scratch / ("seed-" + std::to_string(seed));
            // Leftovers of an earlier run with the same seed would otherwise show up as extra
            // files in the comparison.
            fs::remove_all(base);
            const fs::path model_dir = base / "model";
            write_inputs(c, model_dir);
            const RunResult want = run_in(model, c.args, model_dir, {}, opt.timeout);
            // Gathered without the lock, so workers don't wait for each other while programs run.
            Stats local;
            local.cases = 1;
            local.model_seconds = want.seconds;
            if (want.status != 0) ++local.error_cases;
            count_hits(want.out, local);
            std::string report;
            if (want.timed_out) report += "  the reference model timed out\n";
            for (const RealRun& rr : real_runs(seed, w, allowed)) {
                const fs::path dir = base / ("real-" + rr.name);
                write_inputs(c, dir);
                const RunResult got = run_in(real, c.args, dir, rr.cpus, opt.timeout);
                ++local.real_runs;
                local.real_seconds += got.seconds;
                const std::string diff = compare_runs(want, model_dir, got, dir);
                if (!diff.empty()) {
                    // A run that differs keeps its folder and captured output, while runs that
                    // agree are removed at once, so a kept case holds the reference and the
                    // failing runs unless --keep is given.
                    report += " run real-" + rr.name + " (" + cpu_list(rr.cpus) + "):\n" + diff;
                } else if (!opt.keep) {
                    fs::remove_all(dir);
                    fs::remove(dir.string() + ".stdout");
                    fs::remove(dir.string() + ".stderr");
                }
            }
            if (!report.empty()) ++local.mismatched_cases;
            if (report.empty() && !opt.keep) fs::remove_all(base);

            // Held until the end of the round, so the lines of one report aren't mixed with
            // another worker's and the totals are updated by one thread at a time.
            std::lock_guard<std::mutex> lock(mu);
            if (opt.verbose) {
                std::printf("seed %llu: %s| exit %d, %ld sequences, reference %.2f s, real %.2f s\n",
                            static_cast<unsigned long long>(seed), c.label.c_str(), want.status, local.sequences,
                            local.model_seconds, local.real_seconds);
            }
            if (!report.empty()) {
                std::printf("MISMATCH seed %llu [%s] kept in %s\n%s", static_cast<unsigned long long>(seed),
                            c.label.c_str(), base.c_str(), report.c_str());
                // Shows a mismatch at once even when standard output goes to a file or pipe and is
                // fully buffered.
                std::fflush(stdout);
            }
            stats.cases += local.cases;
            stats.error_cases += local.error_cases;
            stats.sequences += local.sequences;
            stats.seq_no_hits += local.seq_no_hits;
            stats.seq_few_hits += local.seq_few_hits;
            stats.seq_many_hits += local.seq_many_hits;
            stats.cases_with_repeat += local.cases_with_repeat;
            stats.real_runs += local.real_runs;
            stats.mismatched_cases += local.mismatched_cases;
            stats.model_seconds += local.model_seconds;
            stats.real_seconds += local.real_seconds;
        }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < opt.jobs; ++w) threads.emplace_back(worker, w);
    // After the joins no worker is left, so the totals can be read below without the lock.
    for (std::thread& t : threads) t.join();

    // Wall time for the whole test. The two program times are sums over all runs, so with several
    // jobs they can exceed it.
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "seeds %llu..%llu: %ld cases (%ld ending in an error), %ld runs of the real program, "
        "%ld cases mismatched\n"
        "sequences with windows: %ld, of which %ld without hits, %ld with 1-20, %ld with more than 20; "
        "%ld cases with a repeat\n"
        "time: %.1f s wall, reference %.1f s, real program %.1f s\n",
        static_cast<unsigned long long>(opt.first), static_cast<unsigned long long>(opt.first + opt.count - 1),
        stats.cases, stats.error_cases, stats.real_runs, stats.mismatched_cases, stats.sequences, stats.seq_no_hits,
        stats.seq_few_hits, stats.seq_many_hits, stats.cases_with_repeat, secs, stats.model_seconds,
        stats.real_seconds);
    return stats.mismatched_cases == 0 ? 0 : 1;
}
