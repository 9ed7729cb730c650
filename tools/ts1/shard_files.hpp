// The result files of a shard folder: which they are, their sizes and
// SHA-256 digests for the manifest, and reading them back checked against
// it, so that a merge never joins a file cut short, changed, or taken from
// another shard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/io/sha256.hpp"
#include "shard_plan.hpp"

namespace ts1_cli {

// The files a shard writes into its folder, in the order its manifest
// lists them: the legacy files (the profile only with `profile`) and the
// tables.
std::vector<std::string> shard_file_names(bool legacy, bool profile);

// The entry for `name` in a manifest's list. Throws ts1::error naming the
// folder when the manifest does not list it.
const shard_file& listed_file(const shard_manifest& m, const std::filesystem::path& folder, const std::string& name);

// Throws ts1::error unless the file `listed` in `folder` has the size the
// manifest gives: a quick check before any byte is read.
void check_size(const std::filesystem::path& folder, const shard_file& listed);

// A shard file read once from its start, every byte counted and hashed, so
// that finish() can check it against its manifest entry.
class checked_file final : public ts1::byte_source {
public:
    // Opens the file `listed` in `folder`. Throws ts1::error when it cannot
    // be opened.
    checked_file(const std::filesystem::path& folder, const shard_file& listed);

    using byte_source::read;
    std::size_t read(std::span<char> into) override;
    const std::string& name() const override { return label_; }

    // Reads what is left, then throws ts1::error "FOLDER/NAME: ..." unless
    // the bytes read are the size and SHA-256 the manifest lists.
    void finish();

    // Runs `use` on the file and then finish(). When `use` throws, the
    // file's check comes first: a file that is not the one the manifest
    // lists is reported as such, whatever else is wrong with its bytes.
    template <class Use>
    void read_all(Use&& use) {
        try {
            use(*this);
        } catch (const std::exception&) {
            finish();
            throw;
        }
        finish();
    }

private:
    std::string label_;
    const shard_file& listed_;
    ts1::input_file file_;
    ts1::io::sha256 hash_;
    std::uint64_t size_ = 0;
};

}  // namespace ts1_cli
