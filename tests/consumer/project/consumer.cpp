// Loads a network from a folder with Weights1 and Weights2, scores one
// sequence and prints the centre residue (1-based) and score of each hit,
// the score as the shortest text that reads back to the same float.
#include <charconv>
#include <cstdio>
#include <span>
#include <string_view>

#include <testingshift1/testingshift1.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer WEIGHTS_DIR RESIDUES\n");
        return 2;
    }
    try {
        const ts1::window_net net = ts1::load_network_dir(argv[1]);
        const std::string_view residues = argv[2];
        ts1::window_scores scores;
        int code = 0;
        ts1::scan_windows(residues, net, code, scores);
        const int windows = ts1::window_count(residues.size());
        ts1::hit_result hits;
        ts1::find_hits(std::span<const float>(scores.snen.data(), windows > 0 ? windows : 0), hits);
        for (int i = 0; i < hits.nhit; ++i) {
            char score[32];
            *std::to_chars(score, score + sizeof score - 1, hits.din3[i]).ptr = '\0';
            std::printf("%d\t%s\n", hits.in3[i], score);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
