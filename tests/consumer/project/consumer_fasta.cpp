// The input and output layer from the installed package: reads the first
// record of a FASTA file (plain or gzip) with testingshift1::io, scores it
// with the network of a folder with Weights1 and Weights2 and prints its
// hits (print_hits.hpp).
#include <cstdio>
#include <exception>

#include <testingshift1/io/fasta_input.hpp>
#include <testingshift1/io/input_stream.hpp>
#include <testingshift1/testingshift1.hpp>

#include "print_hits.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer_fasta WEIGHTS_DIR FASTA\n");
        return 2;
    }
    try {
        const ts1::window_net net = ts1::load_network_dir(argv[1]);
        ts1::io::input_progress progress;
        ts1::io::input_stream in(argv[2], progress);
        in.start();
        ts1::io::fasta_input fasta(in);
        ts1::io::fasta_record record;
        if (!fasta.next(record)) {
            std::fprintf(stderr, "consumer_fasta: %s: no record\n", argv[2]);
            return 1;
        }
        print_hits(ts1::score_sequence(net, record.residues, 0).hits);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer_fasta: %s\n", e.what());
        return 1;
    }
}
