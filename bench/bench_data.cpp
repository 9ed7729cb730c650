// bench-data: writes the benchmark data set ("Weights1", "Weights2" and
// "STDIN") into a folder.
//
//   bench-data FOLDER [--sequences N] [--seed S] [--saturated]
//
// N defaults to 20000, S to 1. The same N and S give the same bytes.
// --saturated writes the weights scaled up so that most sigmoids see
// |z| >= 88 (benchdata::saturate), with the same sequences. Prints
// the number of sequences, residues and windows and the length range.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "data_gen.hpp"

namespace {

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "bench-data: %s\nusage: bench-data FOLDER [--sequences N] [--seed S] [--saturated]\n", why);
    std::exit(2);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench-data: %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

long number(const char* s, const char* what) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < 0) usage(what);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir;
    long sequences = 20000;
    long seed = 1;
    bool saturated = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--sequences" && i + 1 < argc) {
            sequences = number(argv[++i], "--sequences takes a count");
        } else if (a == "--seed" && i + 1 < argc) {
            seed = number(argv[++i], "--seed takes a number");
        } else if (a == "--saturated") {
            saturated = true;
        } else if (!a.empty() && a[0] != '-' && dir.empty()) {
            dir = a;
        } else {
            usage("unexpected argument");
        }
    }
    if (dir.empty()) usage("no folder given");
    // Names hold a letter and four digits: B0001 .. Z9999.
    if (sequences > 249999) usage("at most 249999 sequences");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    const auto s = static_cast<std::uint64_t>(seed);
    benchdata::model m = benchdata::make_model(s);
    // The sequences depend on the motif only, which saturate() keeps.
    if (saturated) benchdata::saturate(m);
    write_file(dir / "Weights1", benchdata::weight_text(m.w1));
    write_file(dir / "Weights2", benchdata::weight_text(m.w2));

    benchdata::sequence_source src(m, s + 0x5E9);
    std::string text;
    long residues = 0;
    long windows = 0;
    std::size_t shortest = 0;
    std::size_t longest = 0;
    for (long i = 1; i <= sequences; ++i) {
        const std::string seq = src.next();
        text += benchdata::name_field(i);
        text += ' ';
        text += seq;
        text += '\n';
        residues += static_cast<long>(seq.size());
        windows += std::max(0L, static_cast<long>(seq.size()) - 39);
        shortest = i == 1 ? seq.size() : std::min(shortest, seq.size());
        longest = std::max(longest, seq.size());
    }
    write_file(dir / "STDIN", text);
    std::printf("sequences %ld residues %ld windows %ld shortest %zu longest %zu\n", sequences, residues, windows,
                shortest, longest);
    return 0;
}
