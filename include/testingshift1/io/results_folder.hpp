// A results folder written as one transaction.
//
// A run writes its whole set of result files into a staging folder inside
// the results folder (".ts1-new.TAG"), then commits them: a journal
// (".ts1-journal") names the files of the earlier run that go and the new
// ones that come, the earlier ones move into ".ts1-old.TAG", the new ones
// into the folder, and removing the journal is the moment the new set
// holds. A failed step undoes the commit; a run killed half-way leaves the
// journal, and the next run into the folder undoes what it names before it
// does anything else, so the folder holds the whole earlier set or the
// whole new one, never a mix. The folder may be ".", a mount point or hold
// files of the user's: only the result names move.
//
// A manifest written last ("ts1-run.tsv") lists the files the run wrote
// with their sizes, times, inodes and SHA-256, the inputs and the options
// that change bytes. A later run replaces or removes only files that the
// manifest lists and that are still as it describes; any other file under
// a result name stops the run before it writes anything (with `force`, a
// regular file under a result name may be replaced). A file under a result
// name is a regular file or absent: a link, FIFO or device there is
// refused. An input of the run is never touched, whatever its name.
//
// One run at a time: the folder is locked (".ts1-lock") for the run, and a
// second run into it stops at once. Whatever a killed run left is known by
// its name and removed by the next run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testingshift1/io/interrupts.hpp"
#include "testingshift1/io/safe_output.hpp"

namespace ts1::io {

inline constexpr const char* run_manifest_name = "ts1-run.tsv";
inline constexpr const char* journal_name = ".ts1-journal";

// The file system steps of a commit and of its undoing, each returning 0 or
// the system's error number. A test replaces them to make any one fail.
class folder_steps {
public:
    virtual ~folder_steps() = default;
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual int unlink(const std::filesystem::path& path);
    virtual int make_folder(const std::filesystem::path& path);
    virtual int remove_folder(const std::filesystem::path& path);  // an empty one
    // Creates `path`, which must not exist, holding `bytes`.
    virtual int write_new(const std::filesystem::path& path, std::string_view bytes);
};

// The steps as the system does them.
folder_steps& system_steps();

// What the manifest records.
struct manifest_input {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};
struct manifest_file {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    std::string checksum;  // see checksum.hpp
    std::string sha256;    // 64 hexadecimal digits, when the folder's files are hashed so (not in the manifest)
};
struct run_manifest {
    std::string tool;                                          // the version text of the tool that wrote it
    std::string command;                                       // "scan", "scan --shard", "merge"
    std::vector<std::pair<std::string, std::string>> options;  // those that change bytes
    std::string weights;                                       // the weights' fingerprint, empty when none were read
    std::vector<manifest_input> inputs;
    std::vector<manifest_file> files;  // filled in by commit()
};

// An input as the manifest records it: its size and time as they are now
// ("-", standard input, with none).
manifest_input manifest_input_of(const std::string& path);

// The manifest as its table: a header row, then a row per fact.
std::string manifest_text(const run_manifest& m);
// Throws ts1::error "LABEL: line N: ..." for text that is no manifest.
run_manifest parse_run_manifest(std::string_view text, const std::string& label);

// A file a commit brings into the folder, known by its inode.
struct new_file {
    std::string name;
    std::uint64_t inode = 0;
};

class results_folder {
public:
    // Creates `folder` when missing (a symbolic link is followed to the
    // folder it names), locks it, undoes a commit a killed run left half
    // done, removes the leftovers of killed runs, and checks every file
    // under one of `result_names` as described above. Throws ts1::error
    // naming the file and how to go on; nothing is written then, and a
    // folder it created is removed again.
    // Without `manifest` (a tool's pair of outputs) no manifest is read or
    // written, and `force` should be set: any regular file may be replaced.
    results_folder(const std::filesystem::path& folder, std::vector<std::string> result_names,
                   std::span<const input_id> inputs, bool force, folder_steps& steps = system_steps(),
                   bool manifest = true);

    // Every file opened from now on is hashed with SHA-256 too.
    void hash_with_sha256() { with_sha256_ = true; }
    // Without a commit: removes the staging folder and what the run created.
    ~results_folder();
    results_folder(const results_folder&) = delete;
    results_folder& operator=(const results_folder&) = delete;

    // Opens result `name` (one of the result names) in the staging folder.
    safe_output& open(const std::string& name);
    // Leaves the result `name` opened before out of the set.
    void discard(const std::string& name);

    // Closes every file opened so far and gives each one's name, size and
    // SHA-256 (times and inodes as they are in the staging folder). Throws
    // ts1::error when a file cannot be written or closed.
    std::vector<manifest_file> close_files();

    // Closes every file opened, writes the manifest of `m` with the files
    // added (unless the folder has none), and commits the set. Throws ts1::error when a file cannot be
    // written or a step fails; the folder then holds the earlier set,
    // unless undoing failed too, which the message says.
    void commit(run_manifest m);

    const std::filesystem::path& folder() const { return folder_; }
    // The folder as given, as messages name it.
    const std::string& shown() const { return shown_; }
    // A result's path in the folder, as messages name it.
    std::string label(const std::string& name) const;

private:
    void clean_up() noexcept;
    void make_folder(const std::filesystem::path& given);
    void lock();
    void recover();
    void remove_leftovers();
    std::vector<std::string> replaceable() const;  // the earlier files the commit moves away; throws on a conflict
    void apply(const std::vector<std::string>& old_names, const std::vector<std::string>& new_names);
    void undo(const std::vector<std::string>& old_names, const std::vector<new_file>& new_files,
              const std::string& tag);
    std::filesystem::path staging(const std::string& tag) const;
    std::filesystem::path backup(const std::string& tag) const;
    [[noreturn]] void step_failed(const std::string& what, int err) const;

    std::filesystem::path folder_;
    std::string shown_;        // the folder as messages name it
    bool bare_names_ = false;  // no folder was named: results are named alone
    std::vector<std::string> result_names_;
    std::vector<input_id> inputs_;
    bool force_;
    folder_steps& steps_;
    bool manifest_;
    bool with_sha256_ = false;
    std::vector<leftover> created_;  // folders this run made, outermost first
    std::vector<std::filesystem::path> created_paths_;
    int lock_fd_ = -1;
    leftover lock_leftover_;
    std::string tag_;
    leftover staging_leftover_;
    bool journal_left_ = false;  // an undo failed: the next run finishes it
    bool committing_ = false;    // the journal is written and not yet removed
    std::vector<std::pair<std::string, std::unique_ptr<safe_output>>> files_;
};

}  // namespace ts1::io
