// A sequence record as the run carries it, and the sources records come from.
#pragma once

#include <array>
#include <string>

#include "testingshift1/params.hpp"

namespace ts1 {

// One sequence record.
struct record {
    std::array<char, name_width> name_field{};  // dd2: the name field, blank-filled
    int gt_column = 0;                          // in2: column (1..6) of the first ">" in the name field, or 0
    std::string seq;                            // the residues: seq[p-1] is position p
    // A front end's own data carried with the record through the run (for
    // example the FASTA identifier); the run never looks at it. The sequence
    // file reader leaves it empty.
    std::string tag;
};

// Records in run order.
class record_source {
public:
    virtual ~record_source() = default;
    // Fills r with the next record and returns true; false at the end. May
    // throw: the records read before the throw are still scored and written,
    // then the run ends with that failure.
    virtual bool next(record& r) = 0;
};

}  // namespace ts1
