#include "shard_files.hpp"

#include <array>
#include <system_error>

#include "testingshift1/io/tool_error.hpp"
#include "testingshift1/io/convert.hpp"
#include "result_files.hpp"
#include "testingshift1/report/run_model.hpp"

namespace ts1_cli {

namespace {

namespace fs = std::filesystem;
using tools::tool_error;

const char* const stale_hint = "cut short, changed, or taken from another shard since the shard was scored";

}  // namespace

std::vector<std::string> shard_file_names(bool legacy, bool profile) {
    std::vector<std::string> names;
    if (legacy) {
        names.insert(names.end(), {report_html::scan_table_name, report_html::report_name});
        if (profile) names.emplace_back(report_html::profile_name);
        names.emplace_back(fasta_to_stdin::names_map_name);
    }
    names.insert(names.end(), {sequences_table_name, hits_table_name, hits_gff3_name});
    return names;
}

const shard_file& listed_file(const shard_manifest& m, const fs::path& folder, const std::string& name) {
    for (const shard_file& f : m.files) {
        if (f.name == name) return f;
    }
    throw tool_error((folder / manifest_name).string() + ": lists no " + name + ", which the shard's files include");
}

void check_size(const fs::path& folder, const shard_file& listed) {
    const fs::path path = folder / listed.name;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw tool_error(tools::with_reason(path.string() + ": cannot read", ec.value()));
    if (size != listed.size)
        throw tool_error(path.string() + ": holds " + std::to_string(size) + " bytes, not the " +
                         std::to_string(listed.size) + " of " + manifest_name + ": " + stale_hint);
}

checked_file::checked_file(const fs::path& folder, const shard_file& listed)
    : label_((folder / listed.name).string()),
      listed_(listed),
      file_(folder / listed.name, label_, ts1::input_words::tools) {}

std::size_t checked_file::read(std::span<char> into) {
    const std::size_t got = file_.read(into);
    hash_.update(std::string_view(into.data(), got));
    size_ += got;
    return got;
}

void checked_file::finish() {
    std::array<char, 1 << 16> rest{};
    while (read(rest) > 0) {
    }
    if (size_ != listed_.size)
        throw tool_error(label_ + ": holds " + std::to_string(size_) + " bytes, not the " +
                         std::to_string(listed_.size) + " of " + manifest_name + ": " + stale_hint);
    if (tools::hex(hash_.finish()) != listed_.sha256)
        throw tool_error(label_ + ": its SHA-256 is not the one " + manifest_name + " lists: " + stale_hint);
}

}  // namespace ts1_cli
