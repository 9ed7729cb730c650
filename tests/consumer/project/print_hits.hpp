// The consumers' output: a line per hit, its centre residue (1-based) and
// its score as the shortest text that reads back to the same float.
#pragma once

#include <charconv>
#include <cstdio>

#include <testingshift1/hits.hpp>

inline void print_hits(const ts1::hit_result& hits) {
    for (std::size_t i = 0; i < hits.hit_positions.size(); ++i) {
        char score[32];
        *std::to_chars(score, score + sizeof score - 1, hits.hit_scores[i]).ptr = '\0';
        std::printf("%d\t%s\n", ts1::hit_centre(hits.hit_positions[i]), score);
    }
}
