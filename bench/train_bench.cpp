// The trainer's speed and data for train-bench.sh:
//   train_bench passes WINDOWS THREADS   forward and backward passes over
//                                        WINDOWS windows; prints windows a second
//   train_bench data N SEED DIR          writes DIR/proteins.fa and DIR/sites.tsv,
//                                        N synthetic proteins with a planted motif
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testingshift1/train.hpp"
#include "train_data.hpp"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "passes" && argc == 4) {
        const double rate = ts1::time_passes(std::atol(argv[2]), std::atoi(argv[3]));
        std::printf("%.0f\n", rate);
        return 0;
    }
    if (mode == "data" && argc == 5) {
        const auto data = train_data::make_synthetic(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
        const std::string dir = argv[4];
        std::ofstream(dir + "/proteins.fa") << train_data::fasta_text(data);
        std::ofstream(dir + "/sites.tsv") << train_data::sites_text(data);
        return 0;
    }
    std::fprintf(stderr, "usage: train_bench passes WINDOWS THREADS | data N SEED DIR\n");
    return 2;
}
