// make_run: writes the output files of a made-up run of many sequences, to
// measure and test report-html on runs of realistic size.
//
//   make_run FOLDER COUNT [MIN_LENGTH MAX_LENGTH [SEED [noisy]]]
//
// writes FOLDER/Tempor.dat, TestingResult.dat, STDOUT and names.tsv. Window
// scores sit at the network's floor (0.10) apart from scattered peaks, some
// of them spaced evenly so that repeats are found; "noisy" gives every window
// a random score instead, the worst case for the page's profile encoding.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "report/run_builder.hpp"

namespace {

void flush(std::FILE* f, std::string& text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::perror("make_run: write");
        std::exit(1);
    }
    text.clear();
}

std::FILE* create(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) {
        std::perror(p.c_str());
        std::exit(1);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_run FOLDER COUNT [MIN_LENGTH MAX_LENGTH [SEED [noisy]]]\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const long count = std::atol(argv[2]);
    const int min_len = argc > 4 ? std::atoi(argv[3]) : 50;
    const int max_len = argc > 4 ? std::atoi(argv[4]) : 700;
    const unsigned seed = argc > 5 ? static_cast<unsigned>(std::atol(argv[5])) : 1;
    const bool noisy = argc > 6 && std::string(argv[6]) == "noisy";
    std::filesystem::create_directories(dir);

    std::FILE* tempor = create(dir / "Tempor.dat");
    std::FILE* report = create(dir / "TestingResult.dat");
    std::FILE* profile = create(dir / "STDOUT");
    std::FILE* names = create(dir / "names.tsv");
    std::string names_text = "name_field\tidentifier\tlength\n";

    std::mt19937 rng(seed);
    const auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static constexpr char letters[] = "ACDEFGHIKLMNPQRSTVWY";
    report_html_test::run_builder run;
    for (long i = 1; i <= count; ++i) {
        report_html_test::sequence_input s;
        char name[8];
        std::snprintf(name, sizeof name, ">%05ld", i % 100000);
        s.name = name;
        const int length = uniform(min_len, max_len);
        for (int p = 0; p < length; ++p) s.residues += letters[uniform(0, 19)];
        const int last = length - 21;
        if (last >= 19) {
            if (noisy) {
                for (int p = 19; p <= last; ++p) s.windows[p] = {uniform(1000, 9000), -uniform(0, 1), uniform(0, 1)};
            } else {
                for (int p = 19; p <= last; ++p) {
                    if (uniform(0, 9) == 0) s.windows[p] = {uniform(1000, 1009), 0, 0};  // just below the threshold
                }
                const int peaks = uniform(0, 3);
                for (int k = 0; k < peaks; ++k) {
                    const int at = uniform(19, last);
                    s.windows[at] = {uniform(1010, 9000), -uniform(0, 1), uniform(0, 1)};
                    if (at + 1 <= last) s.windows[at + 1] = {uniform(1010, 3000), 0, uniform(0, 1)};
                }
                if (uniform(0, 3) == 0) {  // an evenly spaced family of peaks
                    const int gap = uniform(15, 60);
                    for (int at = uniform(19, 40); at <= last; at += gap) s.windows[at] = {uniform(3000, 9000), 0, 0};
                }
            }
        }
        run.add(s);
        names_text += s.name + "\tseq" + std::to_string(i) + " made-up protein " + std::to_string(i) + "\t" +
                      std::to_string(length) + "\n";
        if (run.profile.size() > (1u << 22)) {
            flush(tempor, run.tempor);
            flush(report, run.report);
            flush(profile, run.profile);
            flush(names, names_text);
        }
    }
    run.finish();
    flush(tempor, run.tempor);
    flush(report, run.report);
    flush(profile, run.profile);
    flush(names, names_text);
    for (std::FILE* f : {tempor, report, profile, names}) {
        if (std::fclose(f) != 0) {
            std::perror("make_run: close");
            return 1;
        }
    }
    return 0;
}
