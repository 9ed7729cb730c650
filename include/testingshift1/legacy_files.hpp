// The program's four output files as a sink of the run.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "testingshift1/file_io.hpp"
#include "testingshift1/hits.hpp"
#include "testingshift1/pipeline.hpp"

namespace ts1 {

// A file the run reads, under the name messages give it.
struct run_input {
    std::string name;
    file_id id;
};

// Throws same_file_error for the first output in dir, in the order
// legacy_files opens them, that is the same file as one of `inputs` (the
// first of them that it is), and then for standard output (`stdout_fd`,
// named "standard output"; a terminal or other device is none). An output
// name where no file is, also a dangling link, is none of them. Opens
// nothing: called before legacy_files, a refused run creates and changes no
// file.
void refuse_outputs_among_inputs(const std::filesystem::path& dir, int stdout_fd, std::span<const run_input> inputs);

// Opens, in this order, "TestingResult.dat" (the result report), "STDOUT"
// (the residue profile) and "Tempor.dat" in dir, beside standard output
// (stdout_fd): each batch's scan table goes to standard output and then
// "Tempor.dat", then its report and profile blocks to theirs. Throws
// ts1::error when a file cannot be opened or written.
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
