// Whole runs on small inputs: weights made from the first bytes, the rest
// as the sequence file. A run with one thread and a run with three must
// write the same four outputs, and every output must have the shape the
// line layouts give, with totals that agree from file to file.
//
// Input: byte 0 the spread of the input-to-hidden weights, byte 1 the bias
// and spread of the hidden-to-output weights, bytes 2-5 the seed of the
// weights, byte 6 the number of single weights set to special values (bits
// 0-2) and how many times the sequence text is repeated (bit 7 set: 2 to 9
// times, from bits 4-6), then 3 bytes per special value (where, and which
// value); then one byte for the sizes: the bytes of "STDIN" read at a time
// (bits 0-3: 1 to 32768) and the residues per batch (bits 4-6: 16 to 2048;
// bit 7: the program's own); then the sequence text, repeated and cut at
// 256 bytes. Small batches make a short file pass through many batches,
// small reads put records across many reads.
//
// The network depends only on the bytes before the sizes, which mutations
// change rarely: the networks of the last inputs are kept, so that most
// runs start from one already built.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testingshift1/file_io.hpp"
#include "fuzz_support.hpp"
#include "testingshift1/network.hpp"
#include "test_support.hpp"
#include "testingshift1/run.hpp"

namespace {

namespace fs = std::filesystem;

// Longest sequence file a run is given: long enough for several windows in
// several records, short enough that a run stays cheap.
constexpr std::size_t max_file = 256;

// The used block: w(0..780, 1..3) and w2(0..3, 1).
constexpr int used_w = 3 * (ts1::ninput + 1);
constexpr int used_values = used_w + static_cast<int>(ts1::w2_kept);

std::size_t used_index(int u) {
    return static_cast<std::size_t>((u / (ts1::ninput + 1)) * ts1::w_rows + u % (ts1::ninput + 1));
}

float special_value(std::uint8_t v) {
    switch (v) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -std::numeric_limits<float>::infinity();
        case 3:
            return -0.0f;
        case 4:
            return 1e30f;
        case 5:
            return -1e30f;
        case 6:
            return std::numeric_limits<float>::denorm_min();
        case 7:
            return std::numeric_limits<float>::max();
        default:
            return static_cast<float>(v - 136) / 8.0f;
    }
}

struct run_output {
    std::string out, tempor, report, profile;
};

// Weights and the networks built from them (a network reads its weights).
struct network_pair {
    ts1::weights wt, other;
    std::optional<ts1::window_net> one, three;
};

network_pair& networks_for(std::string_view key, const auto& make) {
    static std::map<std::string, std::unique_ptr<network_pair>, std::less<>> kept;
    if (const auto it = kept.find(key); it != kept.end()) return *it->second;
    if (kept.size() >= 512) kept.clear();
    auto pair = std::make_unique<network_pair>();
    make(*pair);
    pair->one.emplace(pair->wt);
    pair->three.emplace(pair->other);
    return *kept.emplace(std::string(key), std::move(pair)).first->second;
}

run_output run_once(const ts1::window_net& nw, int threads, std::size_t read_block, std::size_t batch_residues) {
    const fs::path& dir = fuzz::scratch_dir();
    // Outputs of the previous run are emptied: a run that writes no line to
    // a file leaves it as it was.
    for (const char* name : {"Tempor.dat", "TestingResult.dat", "STDOUT"}) {
        FUZZ_CHECK(test_support::write_file(dir / name, {}), "emptying " + std::string(name));
    }
    const int out_fd = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
    FUZZ_CHECK(out_fd >= 0, "memfd_create");
    ts1::run_config config;
    config.dir = dir;
    config.threads = threads;
    config.stdout_fd = out_fd;
    config.read_block = read_block;
    config.batch_residues = batch_residues;
    try {
        ts1::run_loaded(config, nw);
    } catch (const std::exception& e) {
        fuzz::fail(__FILE__, __LINE__, "run threw", e.what());
    }
    run_output o;
    ::lseek(out_fd, 0, SEEK_SET);
    o.out = test_support::read_all(out_fd);
    ::close(out_fd);
    o.tempor = test_support::read_file(dir / "Tempor.dat");
    o.report = test_support::read_file(dir / "TestingResult.dat");
    o.profile = test_support::read_file(dir / "STDOUT");
    return o;
}

std::vector<std::string_view> lines_of(std::string_view text, const char* file) {
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    FUZZ_CHECK(text.back() == '\n', std::string(file) + " does not end with a line feed");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// An integer field: blanks, an optional '-', digits without a leading zero.
template <class Where>
long int_field(std::string_view f, const Where& where) {
    std::size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    const bool negative = i < f.size() && f[i] == '-';
    if (negative) ++i;
    FUZZ_CHECK(i < f.size(), where() + ": empty integer field |" + std::string(f) + "|");
    FUZZ_CHECK(f[i] != '0' || i + 1 == f.size(), where() + ": leading zero in |" + std::string(f) + "|");
    long v = 0;
    for (; i < f.size(); ++i) {
        FUZZ_CHECK(f[i] >= '0' && f[i] <= '9', where() + ": not an integer field |" + std::string(f) + "|");
        v = v * 10 + (f[i] - '0');
    }
    return negative ? -v : v;
}

std::string int_text(long v, int w) {
    const std::string s = std::to_string(v);
    const auto width = static_cast<std::size_t>(w);
    if (s.size() > width) return std::string(width, '*');
    return std::string(width - s.size(), ' ') + s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input_bytes in(data, size);
    static constexpr std::array<float, 6> spreads = {0.0f, 0.05f, 0.25f, 1.0f, 4.0f, 16.0f};
    const float spread = spreads[in.byte() % spreads.size()];
    const std::uint8_t b1 = in.byte();
    const std::uint32_t seed = in.u32() | 1;
    const std::uint8_t b6 = in.byte();
    const int specials = b6 & 7;
    const int repeats = (b6 & 0x80) ? 2 + ((b6 >> 4) & 7) : 1;
    std::vector<std::array<std::uint8_t, 3>> special(static_cast<std::size_t>(specials));
    for (auto& sp : special) sp = {in.byte(), in.byte(), in.byte()};
    const std::string_view key(reinterpret_cast<const char*>(data), size - in.rest().size());
    const std::uint8_t b7 = in.byte();
    const std::size_t read_block = std::size_t{1} << (b7 & 15);
    const std::size_t batch_residues =
        (b7 & 0x80) ? ts1::run_config{}.batch_residues : std::size_t{16} << ((b7 >> 4) & 7);

    const network_pair& nets = networks_for(key, [&](network_pair& p) {
        std::uint32_t state = seed;
        auto uniform = [&state] {  // in [-1, 1)
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        };
        ts1::weights& wt = p.wt;
        wt.w.assign(static_cast<std::size_t>(ts1::w_kept), 0.0f);
        wt.w2.assign(static_cast<std::size_t>(ts1::w2_kept), 0.0f);
        for (int u = 0; u < used_w; ++u) wt.w[used_index(u)] = uniform() * spread;
        static constexpr std::array<float, 4> out_spreads = {0.0f, 1.0f, 4.0f, 16.0f};
        wt.w2[0] = static_cast<float>((b1 & 0x0F) - 8);
        for (int n = 1; n <= ts1::nhid; ++n)
            wt.w2[static_cast<std::size_t>(n)] = uniform() * out_spreads[(b1 >> 4) & 3];
        for (const auto& sp : special) {
            const int u = static_cast<int>((sp[0] | (sp[1] << 8)) % used_values);
            const float v = special_value(sp[2]);
            if (u < used_w) {
                wt.w[used_index(u)] = v;
            } else {
                wt.w2[static_cast<std::size_t>(u - used_w)] = v;
            }
        }
        // The values between the used columns of w take no part: the two
        // runs hold different ones there.
        p.other = wt;
        for (int n = 0; n < 2; ++n) {
            for (int q = ts1::ninput + 1; q < ts1::w_rows; ++q) {
                wt.w[static_cast<std::size_t>(n * ts1::w_rows + q)] = std::numeric_limits<float>::quiet_NaN();
                p.other.w[static_cast<std::size_t>(n * ts1::w_rows + q)] = 1e30f;
            }
        }
    });

    const std::string_view text = in.rest();
    std::string file;
    for (int r = 0; r < repeats; ++r) file += text;
    file.resize(std::min(file.size(), max_file));
    FUZZ_CHECK(test_support::write_file(fuzz::scratch_dir() / "STDIN", file), "writing STDIN");
    const std::vector<fuzz::expected_record> records = fuzz::expected_records(file);

    // One thread reading 64 KiB at a time, three threads reading the size
    // chosen: the outputs depend on neither.
    const run_output one = run_once(*nets.one, 1, std::size_t{1} << 16, batch_residues);
    const run_output three = run_once(*nets.three, 3, read_block, batch_residues);
    FUZZ_CHECK(one.out == three.out, "standard output differs between 1 and 3 threads");
    FUZZ_CHECK(one.tempor == three.tempor, "Tempor.dat differs between 1 and 3 threads");
    FUZZ_CHECK(one.report == three.report, "TestingResult.dat differs between 1 and 3 threads");
    FUZZ_CHECK(one.profile == three.profile, "STDOUT differs between 1 and 3 threads");
    FUZZ_CHECK(one.out == one.tempor, "standard output and Tempor.dat differ");

    // The scan table: one 52-character line per record, totals counted up to it.
    const std::vector<std::string_view> scan = lines_of(one.tempor, "Tempor.dat");
    FUZZ_CHECK(scan.size() == records.size(),
               std::to_string(scan.size()) + " scan lines for " + std::to_string(records.size()) + " records");
    std::vector<long> nhits(records.size());
    std::vector<bool> repeat(records.size());
    long nz = 0;
    long nrep = 0;
    for (std::size_t i = 0; i < scan.size(); ++i) {
        const std::string_view l = scan[i];
        const fuzz::expected_record& r = records[i];
        const auto where = [&] { return "scan line " + std::to_string(i + 1) + " |" + std::string(l) + "|"; };
        FUZZ_CHECK(l.size() == 52, where() + ": not 52 characters");
        // Appended piece by piece: g++ 12 at -O3 takes " " + std::string for
        // an overlapping copy (a false -Wrestrict).
        std::string number = " ";
        number += int_text(static_cast<long>(i + 1), 7);
        number += ' ';
        FUZZ_CHECK(l.substr(0, 9) == number, where() + ": sequence number");
        FUZZ_CHECK(l.substr(9, 6) == r.name, where() + ": name, expected " + fuzz::quoted(r.name));
        const long lseq = int_field(l.substr(15, 7), where);
        FUZZ_CHECK(lseq == static_cast<long>(r.seq.size()),
                   where() + ": length, expected " + std::to_string(r.seq.size()));
        const long nhit = int_field(l.substr(22, 7), where);
        FUZZ_CHECK(nhit >= 0 && nhit <= std::max(0L, lseq - 39), where() + ": more hits than windows");
        if (nhit == 0) FUZZ_CHECK(l.substr(29, 9) == "    0.000", where() + ": hit sum without hits");
        const long line_nrep = int_field(l.substr(38, 7), where);
        const long line_nz = int_field(l.substr(45, 7), where);
        FUZZ_CHECK(line_nz == nz + (nhit > 0 ? 1 : 0), where() + ": responding total");
        FUZZ_CHECK(line_nrep == nrep || (line_nrep == nrep + 1 && nhit >= 3), where() + ": repeat total");
        nhits[i] = nhit;
        repeat[i] = line_nrep > nrep;
        nz = line_nz;
        nrep = line_nrep;
    }

    // The profile: per record a header and one 13-character line per residue.
    const std::vector<std::string_view> profile = lines_of(one.profile, "STDOUT");
    std::size_t at = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const fuzz::expected_record& r = records[i];
        const auto where = [&] { return "profile of record " + std::to_string(i + 1); };
        FUZZ_CHECK(at < profile.size(), where() + ": missing");
        const std::string header = ">" + r.name + "     " + (repeat[i] ? "R" : " ");
        FUZZ_CHECK(profile[at] == header,
                   where() + ": header |" + std::string(profile[at]) + "|, expected |" + header + "|");
        ++at;
        const long lseq = static_cast<long>(r.seq.size());
        const long in1 = lseq - 39;
        long surely_hits = 0;  // shown as 0.11 or more, so at least 0.105
        long maybe_hits = 0;   // shown as 0.10 or more, so possibly 0.101
        for (long p = 1; p <= lseq; ++p, ++at) {
            FUZZ_CHECK(at < profile.size(), where() + ": residue line " + std::to_string(p) + " missing");
            const std::string_view l = profile[at];
            const auto lw = [&] { return where() + ", residue " + std::to_string(p) + " |" + std::string(l) + "|"; };
            FUZZ_CHECK(l.size() == 13, lw() + ": not 13 characters");
            FUZZ_CHECK(l[0] == r.seq[static_cast<std::size_t>(p - 1)], lw() + ": residue character");
            const long k = p - 18;
            const std::string_view rest = l.substr(1);
            if (k < 1 || k > in1) {
                FUZZ_CHECK(rest == "0.00   0   0", lw() + ": no window here");
                continue;
            }
            const std::string_view shifts = rest.substr(4);
            FUZZ_CHECK(shifts == "   0   0" || shifts == "   0   1" || shifts == "  -1   0" || shifts == "  -1   1",
                       lw() + ": shifts");
            FUZZ_CHECK(rest[0] == '0' && rest[1] == '.' && rest[2] >= '0' && rest[2] <= '9' && rest[3] >= '0' &&
                           rest[3] <= '9',
                       lw() + ": score");
            const int hundredths = (rest[2] - '0') * 10 + (rest[3] - '0');
            FUZZ_CHECK(hundredths <= 90, lw() + ": score above the network's highest output");
            if (hundredths == 0) FUZZ_CHECK(shifts == "   0   0", lw() + ": a score of 0 has no pattern");
            surely_hits += hundredths >= 11;
            maybe_hits += hundredths >= 10;
        }
        FUZZ_CHECK(surely_hits <= nhits[i] && nhits[i] <= maybe_hits,
                   where() + ": " + std::to_string(nhits[i]) + " hits, profile shows " + std::to_string(surely_hits) +
                       " to " + std::to_string(maybe_hits));
    }
    FUZZ_CHECK(at == profile.size(), "profile lines after the last record");

    // The report: 5 lines per record, 2 more per repeat, and the run summary.
    const std::vector<std::string_view> report = lines_of(one.report, "TestingResult.dat");
    const std::size_t nseq = records.size();
    FUZZ_CHECK(report.size() == 5 * nseq + 2 * static_cast<std::size_t>(nrep) + 4,
               std::to_string(report.size()) + " report lines for " + std::to_string(nseq) + " records");
    std::size_t sequence_lines = 0;
    std::size_t repeat_lines = 0;
    for (const std::string_view l : report) {
        sequence_lines += l.rfind("  # Sequence=", 0) == 0;
        repeat_lines += l.rfind("  THE REPEAT WITH DISTANCE ", 0) == 0;
    }
    FUZZ_CHECK(sequence_lines == nseq, "report blocks");
    FUZZ_CHECK(repeat_lines == static_cast<std::size_t>(nrep), "report repeat lines");
    const std::string dashes(120, '-');
    const std::size_t s = report.size() - 4;
    FUZZ_CHECK(report[s] == dashes && report[s + 3] == dashes, "summary dash lines");
    FUZZ_CHECK(
        report[s + 1] == " Number of sequences with more than      1 non-zero NN replys equals to " + int_text(nz, 6),
        "responding line |" + std::string(report[s + 1]) + "|");
    FUZZ_CHECK(
        report[s + 2] == " Number of sequences with more than      1 repeats equals to            " + int_text(nrep, 6),
        "repeat count line |" + std::string(report[s + 2]) + "|");
    return 0;
}
