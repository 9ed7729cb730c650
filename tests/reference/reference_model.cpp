// Reference run: the whole run order of testingShift1, step by step, in the
// working directory.  Reads "Weights1", "Weights2" and "STDIN"; writes the
// scan table to standard output and "Tempor.dat", the report to
// "TestingResult.dat" and the profile to "STDOUT".  Arguments are ignored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference_model.hpp"

namespace {

using namespace refmodel;

[[noreturn]] void fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "reference_model: %s: %s\n", file.c_str(), what.c_str());
    std::exit(1);
}

// Opens an existing file for reading; a folder of that name is no file and
// cannot be opened.
std::FILE* open_for_reading(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    struct stat st;
    if (f == nullptr || ::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        fail(name, "cannot be opened");
    }
    return f;
}

std::string read_whole(std::FILE* f, const char* name) {
    std::string text;
    char buf[1 << 16];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    if (std::ferror(f)) fail(name, "read failed");
    return text;
}

// An output file opened for writing: created when missing, but its old
// content is cut off only when the first line of this run is written.
class OutFile {
public:
    explicit OutFile(const char* name) : name_(name) {
        const int fd = ::open(name, O_WRONLY | O_CREAT, 0666);
        if (fd < 0) fail(name_, "cannot be opened for writing");
        f_ = ::fdopen(fd, "w");
        if (f_ == nullptr) fail(name_, "cannot be opened for writing");
    }

    void line(const std::string& s) {
        if (!written_) {
            if (::ftruncate(::fileno(f_), 0) != 0) fail(name_, "cannot be truncated");
            written_ = true;
        }
        if (std::fwrite(s.data(), 1, s.size(), f_) != s.size() || std::fputc('\n', f_) == EOF) {
            fail(name_, "write failed");
        }
    }

    void lines(const std::vector<std::string>& v) {
        for (const std::string& s : v) line(s);
    }

    void close() {
        if (std::fclose(f_) != 0) fail(name_, "close failed");
    }

private:
    std::string name_;
    std::FILE* f_ = nullptr;
    bool written_ = false;
};

void stdout_line(const std::string& s) {
    if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size() || std::fputc('\n', stdout) == EOF) {
        fail("standard output", "write failed");
    }
}

}  // namespace

int main() {
    // load_weights: open both files, then read w, then w2.
    std::FILE* f1 = open_for_reading("Weights1");
    std::FILE* f2 = open_for_reading("Weights2");
    static Network net;
    std::string why;
    if (!parse_weights(read_whole(f1, "Weights1"), nw1, net.w, why)) fail("Weights1", why);
    if (!parse_weights(read_whole(f2, "Weights2"), nw2, net.w2, why)) fail("Weights2", why);

    // snen cleared, once for the run.
    static Scores sc;
    for (int k = 1; k <= maxwin; ++k) sc.snen[static_cast<size_t>(k)] = 0.0f;

    std::FILE* in = open_for_reading("STDIN");
    OutFile report("TestingResult.dat");
    OutFile profile("STDOUT");
    OutFile tempor("Tempor.dat");

    // count_records
    int nseq = 0;
    while (read_record(in, nullptr)) ++nseq;
    if (std::ferror(in)) fail("STDIN", "read failed");
    std::rewind(in);

    // read_names
    std::vector<std::string> dd2(static_cast<size_t>(nseq) + 1);
    std::vector<int> in2(static_cast<size_t>(nseq) + 1, 0);
    std::vector<int> in1(static_cast<size_t>(nseq) + 1, 0);
    std::string rec;
    for (int i = 1; i <= nseq; ++i) {
        if (!read_record(in, &rec)) fail("STDIN", "record " + std::to_string(i) + " is missing");
        dd2[static_cast<size_t>(i)] = name_field(rec);
        in2[static_cast<size_t>(i)] = gt_column(dd2[static_cast<size_t>(i)]);
    }

    int nz = 0;
    int nrep = 0;
    int code = 0;  // the encoder's residue code, one for the whole run
    static Hits hits;
    std::string seq(maxcol + 1, ' ');  // seq[0] is position 0, a blank

    for (int i = 1; i <= nseq; ++i) {
        const size_t ui = static_cast<size_t>(i);
        // load_sequence: rewind, pass over i - 1 records, read record i.
        std::rewind(in);
        for (int r = 1; r < i; ++r) {
            if (!read_record(in, nullptr)) fail("STDIN", "record " + std::to_string(r) + " is missing");
        }
        if (!read_record(in, &rec)) fail("STDIN", "record " + std::to_string(i) + " is missing");
        const std::string res = residues(rec, in2[ui]);
        const int lseq = static_cast<int>(res.size());
        for (int p = 1; p <= lseq; ++p) seq[static_cast<size_t>(p)] = res[static_cast<size_t>(p - 1)];
        in1[ui] = lseq - nwin;

        scan_windows(seq, in1[ui], code, net, sc);
        find_hits(sc.snen, in1[ui], hits, nz, nrep);

        const std::string line = scan_line(i, dd2[ui], lseq, hits.nhit, hits.sumhit, nrep, nz);
        stdout_line(line);
        tempor.line(line);
        report.lines(report_block(i, dd2[ui], lseq, hits));
        profile.lines(profile_block(dd2[ui], hits.mark, seq, lseq, in1[ui], sc));
    }

    report.lines(report_summary(nz, nrep));

    if (std::fflush(stdout) != 0) fail("standard output", "write failed");
    report.close();
    profile.close();
    tempor.close();
    std::fclose(in);
    std::fclose(f1);
    std::fclose(f2);
    return 0;
}
