// Loads a network from a folder with Weights1 and Weights2, scores one
// sequence and prints the centre residue (1-based) and score of each hit,
// the score as the shortest text that reads back to the same float.
#include <charconv>
#include <cstdio>
#include <string_view>

#include <testingshift1/testingshift1.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer WEIGHTS_DIR RESIDUES\n");
        return 2;
    }
    try {
        const ts1::window_net net = ts1::load_network_dir(argv[1]);
        const ts1::sequence_result result = ts1::score_sequence(net, std::string_view(argv[2]), 0);
        const ts1::hit_result& hits = result.hits;
        for (std::size_t i = 0; i < hits.hit_positions.size(); ++i) {
            char score[32];
            *std::to_chars(score, score + sizeof score - 1, hits.hit_scores[i]).ptr = '\0';
            std::printf("%d\t%s\n", ts1::hit_centre(hits.hit_positions[i]), score);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
