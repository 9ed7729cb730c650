// Big and hostile inputs for the whole program: lines and items without
// end, far more weight values than are needed, many records of random
// bytes. Each run is the real executable in a scratch folder; its peak
// memory must not grow with the size of its input. The big files are
// written at test time, a block at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::scratch_dir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Peak memory allowed for any run, and how much more than a run on a tiny
// input a big input may take. Sanitizers keep shadow memory and freed
// blocks, so under them only the growth is bounded, more loosely.
constexpr long peak_limit_kib = 64 * 1024;
constexpr long growth_limit_kib = sanitized ? 128 * 1024 : 16 * 1024;

constexpr std::size_t mib = std::size_t{1} << 20;

// Writes a file a block at a time, so that the test itself stays small.
class file_writer {
public:
    explicit file_writer(const fs::path& p) : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot create " + p.string());
        buf_.reserve(mib);
    }
    ~file_writer() { close(); }

    file_writer& add(std::string_view s) {
        if (buf_.size() + s.size() > mib) flush();
        if (s.size() > mib) {
            put(s);
        } else {
            buf_ += s;
        }
        return *this;
    }
    // n bytes of the text repeated over and over, the last copy cut short.
    file_writer& fill(std::string_view pattern, std::size_t n) {
        std::string block;
        while (block.size() < mib) block += pattern;
        block.resize(mib - mib % pattern.size());
        for (; n >= block.size(); n -= block.size()) add(block);
        for (std::size_t i = 0; i < n; ++i) add(pattern.substr(i % pattern.size(), 1));
        return *this;
    }
    void close() {
        if (fd_ < 0) return;
        flush();
        ::close(fd_);
        fd_ = -1;
    }

private:
    void flush() {
        put(buf_);
        buf_.clear();
    }
    void put(std::string_view s) {
        while (!s.empty()) {
            const ssize_t n = ::write(fd_, s.data(), s.size());
            if (n <= 0) throw std::runtime_error("write failed");
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd_;
    std::string buf_;
};

// count weight values of 0, sixteen to a line, after the given leading text
// that holds `leading` values.
void zero_weights(const fs::path& p, long count, std::string_view lead = "", long leading = 0) {
    file_writer f(p);
    f.add(lead);
    for (long i = leading; i < count; ++i) f.add(i % 16 == 15 ? "0\n" : "0 ");
}

// All weights 0: every hidden unit and every window scores exactly 0.5, so
// every window is a hit and a sequence of L residues has L - 39 hits summing
// to (L - 39) / 2, with hits one residue apart and hence no repeat.
void zero_network(const fs::path& dir) {
    zero_weights(dir / "Weights1", 1001000);
    zero_weights(dir / "Weights2", 2002);
}

// Started with TS1_PEAK_FILE set, this executable does nothing but run the
// program as its child and write the child's peak memory to that file. A
// child's peak counts the memory it was forked with, so the program is
// forked from this small fresh process rather than from the test. The
// program may run on at most 4 processors: it keeps a few batches in
// flight per scoring thread, so its memory depends on their number.
[[maybe_unused]] const bool measuring_run = [] {
    const char* peak_file = std::getenv("TS1_PEAK_FILE");
    if (peak_file == nullptr) return false;
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        int kept = 0;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &cpus) && ++kept > 4) CPU_CLR(c, &cpus);
        }
        ::sched_setaffinity(0, sizeof cpus, &cpus);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(TS1_PROGRAM, "testingShift1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid) ::_exit(125);
    FILE* f = std::fopen(peak_file, "w");
    if (f == nullptr) ::_exit(125);
    std::fprintf(f, "%ld\n", ru.ru_maxrss);
    std::fclose(f);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 124);
}();

struct outcome {
    int status = -1;     // exit status, or -1 when the program did not exit normally
    long peak_kib = 0;   // the child's peak resident memory
    double seconds = 0;  // wall-clock time of the run
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs the program in dir with its standard output and error captured, and
// its peak memory measured.
outcome run_in(const fs::path& dir) {
    scratch_dir capture;
    const fs::path out = capture / "out";
    const fs::path err = capture / "err";
    const fs::path peak = capture / "peak";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::setenv("TS1_PEAK_FILE", peak.c_str(), 1);
        ::execl("/proc/self/exe", "hostile_input_test", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    outcome r;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run " << TS1_PROGRAM;
        return r;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) && WEXITSTATUS(status) < 124 ? WEXITSTATUS(status) : -1;
    r.peak_kib = std::atol(read_file(peak).c_str());
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Peak memory of a run on the smallest input: one short record.
long baseline_peak_kib() {
    static const long kib = [] {
        scratch_dir dir;
        zero_network(dir.path());
        test_support::write_file(dir / "STDIN", "SEQ001ACDE\n");
        const outcome r = run_in(dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.peak_kib;
    }();
    return kib;
}

void expect_flat_memory(const outcome& r) {
    ::testing::Test::RecordProperty("peak_kib", std::to_string(r.peak_kib));
    if (!sanitized) {
        EXPECT_LT(r.peak_kib, peak_limit_kib) << "peak " << r.peak_kib << " KiB";
    }
    EXPECT_LT(r.peak_kib - baseline_peak_kib(), growth_limit_kib)
        << "peak " << r.peak_kib << " KiB against " << baseline_peak_kib() << " KiB for a tiny input";
}

// The scan table line of a sequence, from the values worked out by hand.
// The name field is copied byte for byte, whatever bytes it holds.
std::string scan_line(long i, std::string_view name, long lseq, long nhit, double sum, long nrep, long nz) {
    char head[16];
    char tail[64];
    std::snprintf(head, sizeof head, " %7ld ", i);
    std::snprintf(tail, sizeof tail, "%7ld%7ld%9.3f%7ld%7ld\n", lseq, nhit, sum, nrep, nz);
    return head + std::string(name) + tail;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}

// The run summary that ends the report, for the run totals given.
std::string summary(long nz, long nrep) {
    char counts[200];
    std::snprintf(counts, sizeof counts,
                  " Number of sequences with more than      1 non-zero NN replys equals to %6ld\n"
                  " Number of sequences with more than      1 repeats equals to            %6ld\n",
                  nz, nrep);
    const std::string dashes = std::string(120, '-') + "\n";
    return dashes + counts + dashes;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const char* const output_names[] = {"Tempor.dat", "TestingResult.dat", "STDOUT"};

// Every output of a run in a, and its standard output, equals that of b.
void expect_same_outputs(const fs::path& a, const outcome& ra, const fs::path& b, const outcome& rb) {
    EXPECT_EQ(ra.out, rb.out);
    for (const char* name : output_names) EXPECT_TRUE(read_file(a / name) == read_file(b / name)) << name << " differs";
}

// One line of 200 MB: only its first 5000 columns are read, without
// holding the line, whether a line feed and another record follow or not.
TEST(HostileInput, TwoHundredMegabyteLine) {
    const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
    for (const bool more : {false, true}) {
        scratch_dir dir;
        zero_network(dir.path());
        {
            file_writer f(dir / "STDIN");
            f.add("SEQ001").fill(letters, 200 * mib);
            if (more) f.add("\nSEQ002ACDE\n");
        }
        const outcome r = run_in(dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = scan_line(1, "SEQ001", 4994, 4955, 2477.5, 0, 1);
        if (more) expected += scan_line(2, "SEQ002", 4, 0, 0.0, 0, 1);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(read_file(dir / "Tempor.dat"), expected);
        EXPECT_TRUE(ends_with(read_file(dir / "TestingResult.dat"), summary(1, 0)));
        expect_flat_memory(r);

        // The same file cut after column 5000 gives the same outputs.
        scratch_dir cut;
        zero_network(cut.path());
        {
            file_writer f(cut / "STDIN");
            f.add("SEQ001").fill(letters, 4994);
            if (more) f.add("\nSEQ002ACDE\n");
        }
        const outcome rc = run_in(cut.path());
        ASSERT_EQ(rc.status, 0) << rc.err;
        expect_same_outputs(dir.path(), r, cut.path(), rc);
    }
}

// Records at the column limit: column 5000 is the last one read, a
// carriage return before the line feed is no column, and whatever stands
// after column 5000 is passed over up to the next record.
TEST(HostileInput, RecordsAtTheColumnLimit) {
    const struct {
        std::string record;  // the line, line end included
        const char* name;
        long lseq;
    } cases[] = {
        {"SEQ001" + std::string(4994, 'A') + "\n", "SEQ001", 4994},      // 5000 columns
        {"SEQ002" + std::string(4995, 'C') + "\n", "SEQ002", 4994},      // 5001 columns
        {"SEQ003" + std::string(4994, 'D') + " \n", "SEQ003", 4994},     // a blank in column 5001
        {"SEQ004" + std::string(4994, 'E') + "\r\n", "SEQ004", 4994},    // 5000 columns and CR LF
        {"SEQ005" + std::string(4994, 'F') + "\r\r\n", "SEQ005", 4994},  // CRs in columns 5001-5002
        {"SEQ006" + std::string(4993, 'G') + "\r\n", "SEQ006", 4993},    // 4999 columns and CR LF
        {">EQ007" + std::string(4994, 'H') + "\n", ">EQ007", 4993},      // '>' in column 1: from column 8
        {"SEQ08>" + std::string(4994, 'I') + "\n", "SEQ08>", 4988},      // '>' in column 6: from column 13
        {"SEQ009" + std::string(4990, 'K') + "\n", "SEQ009", 4990},
        {"SEQ010" + std::string(4995, 'L') + "XY Z\n", "SEQ010", 4994},  // 5005 columns
        {"SEQ011" + std::string(4995, 'M'), "SEQ011", 4994},             // no line feed at the end
    };
    scratch_dir dir;
    zero_network(dir.path());
    std::string file;
    std::string expected;
    long i = 0;
    for (const auto& c : cases) {
        file += c.record;
        ++i;
        expected += scan_line(i, c.name, c.lseq, c.lseq - 39, 0.5 * static_cast<double>(c.lseq - 39), 0, i);
    }
    test_support::write_file(dir / "STDIN", file);
    const outcome r = run_in(dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(read_file(dir / "Tempor.dat"), expected);

    // The profile holds each record's header and one line per residue, the
    // residue exactly as read.
    const std::vector<std::string> profile = lines_of(read_file(dir / "STDOUT"));
    std::size_t at = 0;
    for (const auto& c : cases) {
        ASSERT_LT(at, profile.size());
        EXPECT_EQ(profile[at], ">" + std::string(c.name) + "      ");
        ++at;
        const std::size_t first = c.name[0] == '>' ? 7 : (c.name[5] == '>' ? 12 : 6);
        for (long p = 0; p < c.lseq; ++p, ++at) {
            ASSERT_LT(at, profile.size());
            ASSERT_EQ(profile[at].size(), 13u) << c.name << " residue " << p + 1;
            ASSERT_EQ(profile[at][0], c.record[first + static_cast<std::size_t>(p)]) << c.name << " residue " << p + 1;
        }
    }
    EXPECT_EQ(at, profile.size());
}

// 200000 records of random bytes (line feeds only between records): every
// record gets its scan table line, its report block and its profile lines,
// and memory stays flat.
TEST(HostileInput, ManyRecordsOfRandomBytes) {
    constexpr long records = 200000;
    scratch_dir dir;
    zero_network(dir.path());
    {
        std::mt19937_64 rng(20240611);
        file_writer f(dir / "STDIN");
        std::string rec;
        for (long i = 0; i < records; ++i) {
            rec.clear();
            const auto len = static_cast<std::size_t>(rng() % 71);
            for (std::size_t k = 0; k < len; ++k) {
                char c = static_cast<char>(rng() % 256);
                if (c == '\n') c = '\r';
                rec += c;
            }
            f.add(rec).add("\n");
        }
    }
    const outcome r = run_in(dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_flat_memory(r);

    // The expected line of each record, from the record rules.
    std::ifstream in(dir / "STDIN", std::ios::binary);
    std::ifstream tempor(dir / "Tempor.dat", std::ios::binary);
    std::ifstream profile(dir / "STDOUT", std::ios::binary);
    std::string line;
    std::string got;
    long nz = 0;
    long residue_lines = 0;
    for (long i = 1; i <= records; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string name = line.substr(0, 6);
        name.resize(6, ' ');
        const std::size_t gt = name.find('>');
        const std::size_t start = gt == std::string::npos ? 6 : gt + 7;
        const std::string area = line.size() > start ? line.substr(start) : "";
        const long lseq = static_cast<long>(std::min(area.find(' '), area.size()));
        const long nhit = std::max(0L, lseq - 39);
        nz += nhit > 0;
        residue_lines += lseq;
        ASSERT_TRUE(std::getline(tempor, got));
        ASSERT_EQ(got + "\n", scan_line(i, name, lseq, nhit, 0.5 * static_cast<double>(nhit), 0, nz)) << "record " << i;
    }
    EXPECT_FALSE(std::getline(tempor, got));

    // Every profile line is 13 characters: one header per record, one line per residue.
    long profile_lines = 0;
    bool all_13 = true;
    while (std::getline(profile, got)) {
        ++profile_lines;
        all_13 = all_13 && got.size() == 13;
    }
    EXPECT_TRUE(all_13);
    EXPECT_EQ(profile_lines, records + residue_lines);
    EXPECT_TRUE(read_file(dir / "Tempor.dat") == r.out);
    EXPECT_TRUE(ends_with(read_file(dir / "TestingResult.dat"), summary(nz, 0)));
}

// A "Weights1" of 10 million values: the values after the 1,001,000th are
// never needed, so the run gives the same outputs as with exactly 1,001,000
// and takes about as long.
TEST(HostileInput, TenMillionWeightValues) {
    const std::string sequences = "SEQ001" + std::string(60, 'A') + "\nSEQ002" + std::string(45, 'W') + "\n";
    scratch_dir exact;
    zero_network(exact.path());
    test_support::write_file(exact / "STDIN", sequences);
    scratch_dir big;
    zero_weights(big / "Weights1", 10000000);
    zero_weights(big / "Weights2", 2002);
    test_support::write_file(big / "STDIN", sequences);

    const outcome re = run_in(exact.path());
    const outcome rb = run_in(big.path());
    ASSERT_EQ(re.status, 0) << re.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(rb.out, scan_line(1, "SEQ001", 60, 21, 10.5, 0, 1) + scan_line(2, "SEQ002", 45, 6, 3.0, 0, 2));
    expect_same_outputs(big.path(), rb, exact.path(), re);
    expect_flat_memory(rb);
    EXPECT_LT(rb.seconds, 2 * re.seconds + 1.0)
        << "10 million values: " << rb.seconds << " s, 1,001,000: " << re.seconds << " s";
}

struct piped_outcome {
    int status = -1;        // exit status, or -1 when the program did not exit normally
    std::size_t taken = 0;  // bytes the pipe took before the program closed it
    std::string out;
    std::string err;
};

// Runs the program in dir with "Weights1" a named pipe that this process
// feeds with the blocks that next_block gives, until it gives an empty one
// or the program has ended. A pipe hands the program its data in short
// reads, not in the large ones a regular file gives.
piped_outcome run_with_piped_weights(const fs::path& dir, const std::function<std::string()>& next_block) {
    std::signal(SIGPIPE, SIG_IGN);
    piped_outcome r;
    if (::mkfifo((dir / "Weights1").c_str(), 0644) != 0) {
        ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
        return r;
    }
    scratch_dir capture;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execl(TS1_PROGRAM, "testingShift1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return r;
    }
    // Open the pipe once the program waits at its end; stop when it ends
    // before that.
    int fd = -1;
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < 30000; ++tries) {
        fd = ::open((dir / "Weights1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        ::usleep(1000);
    }
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);
        // Writes wait while the pipe is full and fail once the program has
        // ended and closed its end.
        for (std::string block = next_block(); !block.empty(); block = next_block()) {
            std::string_view rest = block;
            while (!rest.empty()) {
                const ssize_t n = ::write(fd, rest.data(), rest.size());
                if (n < 0) break;
                r.taken += static_cast<std::size_t>(n);
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            if (!rest.empty()) {
                EXPECT_EQ(errno, EPIPE) << std::strerror(errno);
                break;
            }
        }
        ::close(fd);
    } else if (!ended) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "the program never opened Weights1";
    }
    if (!ended && ::waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(capture / "out");
    r.err = read_file(capture / "err");
    return r;
}

// Blocks of "0 " values, sixteen to a line, `count` values in all.
std::function<std::string()> zero_blocks(long count) {
    return [count, done = 0L]() mutable {
        std::string block;
        for (; done < count && block.size() < 131072; ++done) block += (done % 16 == 15) ? "0\n" : "0 ";
        return block;
    };
}

// The same file through a pipe: the program takes from it no more than
// the values it needs and a read ahead, far less than the whole file.
TEST(HostileInput, WeightsReadOnlyAsFarAsNeeded) {
    scratch_dir dir;
    zero_weights(dir / "Weights2", 2002);
    test_support::write_file(dir / "STDIN", "SEQ001" + std::string(50, 'C') + "\n");
    // 10 million values of two bytes each: the 1,001,000 needed are the first 2,002,000 bytes.
    const piped_outcome r = run_with_piped_weights(dir.path(), zero_blocks(10000000));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, scan_line(1, "SEQ001", 50, 11, 5.5, 0, 1));
    ::testing::Test::RecordProperty("bytes_taken", std::to_string(r.taken));
    // What the program took, plus what the pipe held when it ended.
    EXPECT_LT(r.taken, 2 * 1001000 + 4 * mib) << r.taken << " bytes of 20,000,000 taken";
}

// A 500-digit value is read like any other; here as the output unit's bias
// weight, which with all other weights 0 alone decides every score.
TEST(HostileInput, FiveHundredDigitWeight) {
    const struct {
        std::string value;
        long nhit;   // of the one sequence of 45 residues (6 windows)
        double sum;  // of its hit scores
    } cases[] = {
        {"0." + std::string(498, '0') + "1", 6, 3.0},           // 1e-499 reads as 0: scores 0.5
        {"-10." + std::string(498, '0'), 0, 0.0},               // -10: scores 0.1000363 < 0.101
        {"-" + std::string(500, '9') + "e-499", 0, 0.0},        // -9.99... reads as -10 too
        {std::string(500, '9'), 6, 6 * 0.90000004},             // 1e500 overflows to infinity: 0.90000004
        {"+0" + std::string(499, '0') + ".0e+400000", 6, 3.0},  // zero, whatever the exponent
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        zero_weights(dir / "Weights1", 1001000, std::string(500, '0') + " ", 1);
        zero_weights(dir / "Weights2", 2002, c.value + "\n", 1);
        test_support::write_file(dir / "STDIN", ">SEQ01 " + std::string(45, 'K') + "\n");
        const outcome r = run_in(dir.path());
        ASSERT_EQ(r.status, 0) << c.value.substr(0, 20) << ": " << r.err;
        EXPECT_EQ(r.out, scan_line(1, ">SEQ01", 45, c.nhit, c.sum, 0, c.nhit > 0 ? 1 : 0)) << c.value.substr(0, 20);
    }
}

// Items of 200 MB without a separator. One that turns out not to be a
// number, at its first byte or only at its last, ends the run with an
// error, in little memory and without touching an output file.
TEST(HostileInput, EndlessWeightItemThatIsNotANumber) {
    for (const bool bad_at_end : {false, true}) {
        scratch_dir dir;
        {
            file_writer f(dir / "Weights1");
            f.add("1 2\n");
            if (bad_at_end) {
                f.fill("1234567890", 200 * mib).add("x");
            } else {
                f.add("x").fill("1234567890", 200 * mib);
            }
            f.add(" 4\n");
        }
        zero_weights(dir / "Weights2", 2002);
        test_support::write_file(dir / "STDIN", "SEQ001ACDE\n");
        const outcome r = run_in(dir.path());
        EXPECT_EQ(r.status, 1) << "bad at the end: " << bad_at_end;
        EXPECT_EQ(r.err.rfind("testingShift1: Weights1: value 3 is not a number", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        for (const char* name : output_names) EXPECT_FALSE(fs::exists(dir / name)) << name;
        expect_flat_memory(r);
        EXPECT_LT(r.seconds, sanitized ? 60.0 : 10.0);
    }
}

// Numbers of 64 MiB, 32 times the reader's buffer, are read in little
// memory as the nearest float: here as the output unit's bias weight, which
// with all other weights 0 alone decides every score, and among the values
// that take no part, where they change nothing. 64 MiB of anything after
// the last value needed are never looked at.
TEST(HostileInput, EndlessWeightItemThatIsANumber) {
    const std::size_t n = 64 * mib;
    const std::string sequence = ">SEQ01 " + std::string(45, 'K') + "\n";  // 45 residues, 6 windows
    const struct {
        const char* what;
        std::function<void(file_writer&)> bias;  // writes value 1 of "Weights2"
        long nhit;
        double sum;
    } cases[] = {
        // -1 and n zeros, times 10^-(n-1): -10, a score of 0.1000363, below the threshold.
        {"-10 in 64 MiB", [](file_writer& f) { f.add("-1").fill("0", n).add("e-" + std::to_string(n - 1)); }, 0, 0.0},
        // 10^n - 1 overflows to infinity: every score is 0.90000004.
        {"64 MiB of nines", [](file_writer& f) { f.fill("9", n); }, 6, 6 * 0.90000004},
        // 4 times 10^-n, times 10^(n-1): 0.4, as in the same run with "0.4" (sum -1).
        {"0.4 in 64 MiB", [](file_writer& f) { f.add("0.").fill("0", n - 1).add("4e" + std::to_string(n - 1)); }, 6,
         -1},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        zero_weights(dir / "Weights1", 1001000);
        {
            file_writer f(dir / "Weights2");
            c.bias(f);
            f.add("\n");
            for (long i = 1; i < 2002; ++i) f.add("0 ");
        }
        test_support::write_file(dir / "STDIN", sequence);
        const outcome r = run_in(dir.path());
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        if (c.sum >= 0) {
            EXPECT_EQ(r.out, scan_line(1, ">SEQ01", 45, c.nhit, c.sum, 0, c.nhit > 0 ? 1 : 0)) << c.what;
        } else {
            // The same run with the bias written in a few characters.
            scratch_dir small;
            zero_weights(small / "Weights1", 1001000);
            zero_weights(small / "Weights2", 2002, "0.4\n", 1);
            test_support::write_file(small / "STDIN", sequence);
            const outcome rs = run_in(small.path());
            ASSERT_EQ(rs.status, 0) << rs.err;
            EXPECT_EQ(rs.out.substr(0, 29), r.out.substr(0, 29)) << "6 hits expected: " << rs.out;
            expect_same_outputs(dir.path(), r, small.path(), rs);
        }
        expect_flat_memory(r);
    }

    // Value 1000 of "Weights1", w(999, 1), takes no part.
    scratch_dir unused;
    {
        file_writer f(unused / "Weights1");
        for (long i = 0; i < 1001000; ++i) {
            if (i == 999) {
                f.fill("1", n).add(" ");
            } else {
                f.add(i % 16 == 15 ? "0\n" : "0 ");
            }
        }
    }
    zero_weights(unused / "Weights2", 2002);
    test_support::write_file(unused / "STDIN", sequence);
    const outcome ru = run_in(unused.path());
    ASSERT_EQ(ru.status, 0) << ru.err;
    EXPECT_EQ(ru.out, scan_line(1, ">SEQ01", 45, 6, 3.0, 0, 1));
    expect_flat_memory(ru);

    scratch_dir after;
    {
        file_writer f(after / "Weights1");
        for (long i = 0; i < 1001000; ++i) f.add(i % 16 == 15 ? "0\n" : "0 ");
        f.fill("12345x", n);
    }
    zero_weights(after / "Weights2", 2002);
    test_support::write_file(after / "STDIN", sequence);
    const outcome ra = run_in(after.path());
    ASSERT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(ra.out, scan_line(1, ">SEQ01", 45, 6, 3.0, 0, 1));
    expect_flat_memory(ra);
    EXPECT_LT(ra.seconds, sanitized ? 30.0 : 5.0);
}

// Long runs of separators are separators like short ones: megabytes of
// blanks, tabs and line ends between values, at the start and at the end
// of a weight file.
TEST(HostileInput, LongSeparatorRuns) {
    const std::string sequences = "SEQ001" + std::string(41, 'A') + "\n";
    scratch_dir plain;
    zero_network(plain.path());
    test_support::write_file(plain / "STDIN", sequences);
    const outcome rp = run_in(plain.path());
    ASSERT_EQ(rp.status, 0) << rp.err;

    const std::string gap = " \t\r\n";
    for (const std::size_t run : {3 * mib, 9 * mib}) {
        scratch_dir dir;
        {
            file_writer f(dir / "Weights1");
            f.fill(gap, run).add("0").fill(gap, run).add("0,").fill(gap, run);
            for (long i = 2; i < 1001000; ++i) f.add(i % 16 == 15 ? "0\n" : "0 ");
            f.fill(gap, run);
        }
        {
            file_writer f(dir / "Weights2");
            f.fill(gap, run);
            for (long i = 0; i < 2002; ++i) f.add("0 ");
        }
        test_support::write_file(dir / "STDIN", sequences);
        const outcome r = run_in(dir.path());
        EXPECT_EQ(r.status, 0) << run << " bytes of separators: " << r.err;
        if (r.status != 0) continue;
        expect_same_outputs(dir.path(), r, plain.path(), rp);
        expect_flat_memory(r);
    }

    // Through a pipe, whose reads hold at most 64 KiB: a value, then 3 MiB
    // of blanks in many reads.
    scratch_dir piped;
    zero_weights(piped / "Weights2", 2002);
    test_support::write_file(piped / "STDIN", sequences);
    int part = 0;
    auto zeros = zero_blocks(1001000 - 1);
    const piped_outcome r = run_with_piped_weights(piped.path(), [&]() -> std::string {
        ++part;
        if (part == 1) return "0\n";
        if (part <= 49) return std::string(65536, ' ');
        return zeros();
    });
    ASSERT_EQ(r.status, 0) << "3 MiB of blanks through a pipe: " << r.err;
    EXPECT_EQ(r.out, rp.out);
    for (const char* name : output_names)
        EXPECT_TRUE(read_file(piped / name) == read_file(plain / name)) << name << " differs";
}

}  // namespace
