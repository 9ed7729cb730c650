#include "testingshift1/legacy_files.hpp"

#include <array>

#include "testingshift1/fields.hpp"
#include "testingshift1/reports.hpp"

namespace ts1 {

namespace {

constexpr const char* report_name = "TestingResult.dat";
constexpr const char* profile_name = "STDOUT";
constexpr const char* tempor_name = "Tempor.dat";
constexpr const char* stdout_name = "standard output";  // as messages name it
// The output files in the order they are opened.
constexpr std::array output_names{report_name, profile_name, tempor_name};

}  // namespace

namespace {

void refuse_among_inputs(const std::optional<file_id>& output_id, const std::string& output,
                         std::span<const run_input> inputs) {
    if (!output_id) return;
    for (const run_input& input : inputs) {
        if (input.id == *output_id) throw same_file_error(output, input.name);
    }
}

}  // namespace

void refuse_outputs_among_inputs(const std::filesystem::path& dir, int stdout_fd, std::span<const run_input> inputs) {
    for (const char* output : output_names) refuse_among_inputs(stored_file_id(dir / output), output, inputs);
    // The shell may have opened standard output on an input ("1<> STDIN",
    // ">> Weights1"): the scan table would be written into it.
    refuse_among_inputs(stored_file_id(stdout_fd), stdout_name, inputs);
}

legacy_files::legacy_files(const std::filesystem::path& dir, int stdout_fd)
    : report_(dir / report_name, report_name),
      profile_(dir / profile_name, profile_name),
      tempor_(dir / tempor_name, tempor_name),
      out_(stdout_fd, stdout_name) {}

void legacy_files::write(const batch_output& b) {
    out_.write(b.scan_table);
    tempor_.write(b.scan_table);
    report_.write(b.report);
    profile_.write(b.profile);
}

void legacy_files::finish(const run_totals& totals) {
    fields::buffer summary;
    report_summary(summary, totals);
    report_.write(summary.view());
    report_.close();
    profile_.close();
    tempor_.close();
}

}  // namespace ts1
