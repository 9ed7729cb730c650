// Loads a network from a folder with Weights1 and Weights2, scores one
// sequence and prints its hits (print_hits.hpp).
#include <cstdio>
#include <exception>
#include <string_view>

#include <testingshift1/testingshift1.hpp>

#include "print_hits.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer WEIGHTS_DIR RESIDUES\n");
        return 2;
    }
    try {
        const ts1::window_net net = ts1::load_network_dir(argv[1]);
        print_hits(ts1::score_sequence(net, std::string_view(argv[2]), 0).hits);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
