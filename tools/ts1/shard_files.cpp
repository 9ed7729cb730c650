/*
 * Names the result files of a shard folder, finds their entries in the shard's manifest, and
 * compares the files on disk with the sizes and SHA-256 digests listed there. check_size() is the
 * cheap test, which reads no content; checked_file makes the full one, hashing the bytes as its
 * user reads them and comparing in finish(). Failures are thrown as ts1::error and name the file
 * or the manifest.
 */
#include "shard_files.hpp"

#include <array>
#include <system_error>

#include "testingshift1/error.hpp"
#include "testingshift1/io/convert.hpp"
#include "result_files.hpp"
#include "testingshift1/report/run_model.hpp"

namespace ts1_cli {

namespace {

namespace fs = std::filesystem;

const char* const stale_hint = "cut short, changed, or taken from another shard since the shard was scored";

}  // namespace

std::vector<std::string> shard_file_names(bool legacy, bool profile) {
    std::vector<std::string> names;
    if (legacy) {
        names.insert(names.end(), {ts1::report::scan_table_name, ts1::report::report_name});
        if (profile) names.emplace_back(ts1::report::profile_name);
        names.emplace_back(ts1::io::names_map_name);
    }
    names.insert(names.end(), {sequences_table_name, hits_table_name, hits_gff3_name});
    return names;
}

const shard_file& listed_file(const shard_manifest& m, const fs::path& folder, const std::string& name) {
    for (const shard_file& f : m.files) {
        if (f.name == name) return f;
    }
    throw ts1::error((folder / manifest_name).string() + ": lists no " + name + ", which the shard's files include");
}

void check_size(const fs::path& folder, const shard_file& listed) {
    const fs::path path = folder / listed.name;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw ts1::error(ts1::with_reason(path.string() + ": cannot read", ec.value()));
    if (size != listed.size)
        throw ts1::error(path.string() + ": holds " + std::to_string(size) + " bytes, not the " +
                         std::to_string(listed.size) + " of " + manifest_name + ": " + stale_hint);
}

// Keeps a reference to `listed`, so the manifest entry must outlive this object. label_ is
// declared before file_ and so is ready when the file is opened with it.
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

// Drains the file first, so bytes after the point where the user stopped still count. A wrong size
// is reported before a wrong digest.
void checked_file::finish() {
    std::array<char, 1 << 16> rest{};
    while (read(rest) > 0) {
    }
    if (size_ != listed_.size)
        throw ts1::error(label_ + ": holds " + std::to_string(size_) + " bytes, not the " +
                         std::to_string(listed_.size) + " of " + manifest_name + ": " + stale_hint);
    if (ts1::io::hex(hash_.finish()) != listed_.sha256)
        throw ts1::error(label_ + ": its SHA-256 is not the one " + manifest_name + " lists: " + stale_hint);
}

}  // namespace ts1_cli
