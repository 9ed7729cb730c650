// Scanning the text of a weight file part by part: the values kept converted
// item by item, the others only checked, 64 bytes at a time in vector lanes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/params.hpp"

namespace ts1 {

// What a scanned part of a weight file holds: how many values, how many line
// feeds, where the scan stopped, and the first fault, if any.
struct part_result {
    int commas = 0;  // commas of the separator run the part ends in (none when it ends in an item)
    long count = 0;
    long lfs = 0;          // line feeds up to the stop
    std::size_t stop = 0;  // bytes scanned
    enum { none, empty, not_number } fault = none;
    std::string item;  // the item that is not a number
};

// Scans the items of a part that ends inside a separator run or at the end
// of the file, item by item. Separators are runs of blanks, tabs and line
// ends holding at most one comma; before the first value of the file there
// is none. A part may begin inside a run whose first `commas` commas came
// before it. The first `store` values are converted and appended to out
// (the scan stops after the last of them); the others are only checked.
void scan_part(std::string_view bytes, bool file_start, int commas, long store, std::vector<float>* out,
               part_result& r);

// The vector instructions a check may use.
enum class instruction_set { sse2, avx2 };

// The widest of them this processor offers.
instruction_set widest_instructions();

// Checks a part as scan_part does with nothing to store, with the same
// result, but tests the notation of 64 bytes at once with bit masks of
// their byte classes; a block that the masks cannot clear is scanned item by
// item from the start of the item or separator run it begins in.
void check_part(std::string_view bytes, bool file_start, int commas, part_result& r,
                instruction_set use = widest_instructions());

// Splits region into up to n parts, the first at its start and each other
// where an item starts.
std::vector<std::string_view> split_parts(std::string_view region, int n);

// Checks a region as check_part does, split into parts of at least
// `least_part` bytes checked on up to `threads` threads (a part whose thread
// cannot be started is checked on this one). The result counts the values
// and line feeds of all parts up to the first fault in the region's order.
part_result check_region(std::string_view region, bool file_start, int commas, int threads,
                         std::size_t least_part = weight_part);

}  // namespace ts1
