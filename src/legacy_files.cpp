#include "legacy_files.hpp"

#include "fields.hpp"
#include "reports.hpp"

namespace ts1 {

legacy_files::legacy_files(const std::filesystem::path& dir, int stdout_fd)
    : report_(dir / "TestingResult.dat", "TestingResult.dat"),
      profile_(dir / "STDOUT", "STDOUT"),
      tempor_(dir / "Tempor.dat", "Tempor.dat"),
      out_(stdout_fd, "standard output") {}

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
