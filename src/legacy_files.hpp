// The program's four output files as a sink of the run.
#pragma once

#include <filesystem>

#include "file_io.hpp"
#include "hits.hpp"
#include "pipeline.hpp"

namespace ts1 {

// Opens, in this order, "TestingResult.dat" (the result report), "STDOUT"
// (the residue profile) and "Tempor.dat" in dir, beside standard output
// (stdout_fd): each batch's scan table goes to standard output and then
// "Tempor.dat", then its report and profile blocks to theirs. Throws
// file_error when a file cannot be opened or written.
class legacy_files : public run_sink {
public:
    legacy_files(const std::filesystem::path& dir, int stdout_fd);

    void write(const batch_output& b) override;

    // Ends the report with the run summary and closes the files.
    void finish(const run_totals& totals);

private:
    output_file report_;
    output_file profile_;
    output_file tempor_;
    output_file out_;
};

}  // namespace ts1
