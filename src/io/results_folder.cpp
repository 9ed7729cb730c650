/*
 * Replaces a run's result files as one set, so that a failed or killed run can be undone to the
 * earlier set. The constructor locks the folder, undoes a commit that a previous run left
 * unfinished, checks that the files in the way may be replaced and makes a staging folder, into
 * which open then writes. commit closes the files, adds a manifest of them and lets apply move the
 * earlier files to a backup folder and the new ones into place, with a journal on disk while names
 * move. tag_ links the staging folder, the backup folder and the journal of one run, and clean_up
 * removes what is left on success and failure alike.
 */
#include "testingshift1/io/results_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>

#include "testingshift1/io/line_reader.hpp"
#include "testingshift1/io/percent.hpp"
#include "testingshift1/error.hpp"

namespace ts1::io {

namespace fs = std::filesystem;

namespace {

constexpr const char* lock_name = ".ts1-lock";
constexpr const char* journal_temp_name = ".ts1-journal.tmp";
// Staging and backup are subfolders of the results folder, and each name ends in the run's tag, so
// remove_leftovers can tell them from other entries by name.
constexpr std::string_view staging_prefix = ".ts1-new.";
constexpr std::string_view backup_prefix = ".ts1-old.";
constexpr std::string_view journal_head = "ts1 journal 1";
constexpr std::string_view manifest_columns = "kind\tname\tvalue\tsize\tmtime_ns\tinode\tchecksum";
// The number of columns in manifest_columns; a row keeps all seven, with the unused ones empty.
constexpr std::size_t manifest_fields = 7;
constexpr int manifest_version = 1;

std::string random_tag() {
    std::random_device seed;
    std::mt19937_64 rng{(static_cast<std::uint64_t>(seed()) << 32) ^ seed()};
    // Sixteen digits and the closing zero. The zero padding matters, as is_own_folder_name accepts
    // no shorter tag.
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(rng()));
    return tag;
}

// One count of nanoseconds, so that times compare exactly: 2 s and 5 ns give 2000000005.
std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Paths and names go into one field of a row: a tab, a line end or '%'
// would break it, so those are written as %XX.
std::string escaped(std::string_view s) {
    return percent_encoded(s, [](unsigned char c) { return c == '%' || c == '\t' || c == '\n' || c == '\r'; });
}

// Empty fields are kept: "a", two tabs and "b" give three fields, and an empty line gives one. The
// views point into the line and live no longer than its text.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos) return fields;
        from = tab + 1;
    }
}

template <class T>
bool parse_number(std::string_view s, T& v) {
    // The whole field must be the number: "12x", an empty field and a value too large for T are
    // all refused.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// What stands under a name, told without following a link.
std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Removes the files of one of the run's own folders, then the folder.
void remove_own_folder(folder_steps& steps, const fs::path& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        // The names are gathered first, so that the folder does not change while it is being read.
        // Failed steps are ignored: if a file or subfolder stays, the folder stays too.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
        for (const std::string& name : names) steps.unlink(dir / name);
    }
    steps.remove_folder(dir);
}

// Whether `name` is a folder name the results folder makes: `prefix` and
// the 16 hexadecimal digits of a run's tag.
bool is_own_folder_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    const std::string_view tag = name.substr(prefix.size());
    return tag.size() == 16 && tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What a commit moves: the earlier files by name, the new ones by name and
// inode, so that undoing it takes out of the folder only the files the run
// itself put there.
struct journal {
    std::string tag;
    std::vector<std::string> old_names;
    std::vector<new_file> new_files;
};

std::string journal_text(const journal& j) {
    // The layout is the heading, the tag, then one "old" or "new" line for each file. Names stand
    // unescaped, and parse_journal reads them back the same way.
    std::string text = std::string(journal_head) + "\n" + j.tag + "\n";
    for (const std::string& n : j.old_names) text += "old " + n + "\n";
    for (const new_file& f : j.new_files) text += "new " + f.name + " " + std::to_string(f.inode) + "\n";
    return text;
}

// On false, j may be partly filled and must not be used.
bool parse_journal(std::string_view text, journal& j) {
    line_reader lines = line_reader::of_text(text, journal_name, {line_end::lf, last_line::needs_lf});
    std::string_view l;
    if (!lines.next(l) || l != journal_head || !lines.next(l) || l.empty()) return false;
    j.tag = l;
    // The tag becomes part of the paths that undo moves and removes, so only 16 hexadecimal digits
    // pass; a '/' in it, for instance, is refused here.
    if (!is_own_folder_name(std::string(staging_prefix) + j.tag, staging_prefix)) return false;
    while (lines.next(l)) {
        if (l.starts_with("old ")) {
            j.old_names.emplace_back(l.substr(4));
        } else if (l.starts_with("new ")) {
            const std::string_view rest = l.substr(4);
            // The last blank ends the name, as a name may hold blanks itself: "new my file 42"
            // gives "my file" and inode 42.
            const std::size_t blank = rest.rfind(' ');
            new_file f{std::string(rest.substr(0, blank == std::string_view::npos ? 0 : blank)), 0};
            if (blank == std::string_view::npos || !parse_number(rest.substr(blank + 1), f.inode)) return false;
            j.new_files.push_back(std::move(f));
        } else {
            return false;
        }
    }
    return true;
}

std::optional<std::string> read_small_file(const fs::path& path) {
    // With O_NOFOLLOW a symbolic link in the last part of the path makes the open fail, so its
    // target is never read as a journal or manifest.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            // A read cut short by a signal has taken nothing and is simply repeated.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

// These steps return 0 or the errno value and do not throw, so that a caller can undo its earlier
// steps before it reports the failure.
int folder_steps::rename(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
int folder_steps::unlink(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
int folder_steps::make_folder(const fs::path& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }
int folder_steps::remove_folder(const fs::path& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }
int folder_steps::write_new(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes an existing name an error, so this never writes over a file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close and unlink, either of which may set errno anew.
            const int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return err;
        }
        // write may take fewer bytes than asked; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The journal must be on disk before any name moves.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return err;
    }
    return 0;
}

folder_steps& system_steps() {
    static folder_steps steps;  // holds no state: the system's calls only
    return steps;
}

// Size and time stay 0 for "-" and for a path that stat cannot reach; neither is reported as an
// error here.
manifest_input manifest_input_of(const std::string& path) {
    manifest_input in{path, 0, 0};
    struct stat st {};
    if (path != "-" && ::stat(path.c_str(), &st) == 0) {
        in.size = static_cast<std::uint64_t>(st.st_size);
        in.mtime_ns = mtime_ns(st);
    }
    return in;
}

std::string manifest_text(const run_manifest& m) {
    std::string t = std::string(manifest_columns) + "\n";
    // Each row fills the same seven columns by position, and parse_run_manifest reads them by the
    // same positions: size is field 3, the time 4, the inode 5 and the checksum 6. Only name and
    // value are escaped, so the other fields must hold no tab or line end.
    const auto row = [&t](std::string_view kind, std::string_view name, std::string_view value,
                          const std::string& size = "", const std::string& mtime = "", const std::string& inode = "",
                          std::string_view sha = "") {
        t.append(kind).append("\t").append(escaped(name)).append("\t").append(escaped(value));
        t.append("\t").append(size).append("\t").append(mtime).append("\t").append(inode);
        t.append("\t").append(sha).append("\n");
    };
    row("manifest", run_manifest_name, std::to_string(manifest_version));
    row("tool", "version", m.tool);
    row("command", "command", m.command);
    for (const auto& [name, value] : m.options) row("option", name, value);
    if (!m.weights.empty()) row("weights", "fingerprint", m.weights);
    for (const manifest_input& in : m.inputs)
        row("input", in.path, "", std::to_string(in.size), std::to_string(in.mtime_ns));
    for (const manifest_file& f : m.files)
        row("file", f.name, "", std::to_string(f.size), std::to_string(f.mtime_ns), std::to_string(f.inode),
            f.checksum);
    return t;
}

// The reverse of manifest_text. Rows may come in any order and a repeated single row such as
// "tool" overwrites the earlier one, but an unknown kind is an error, as is a text without a
// "manifest" row.
run_manifest parse_run_manifest(std::string_view text, const std::string& label) {
    line_reader lines = line_reader::of_text(text, label, {line_end::lf, last_line::needs_lf});
    std::string_view l;
    if (!lines.next(l) || l != manifest_columns) throw ts1::error(label + ": is no manifest of a ts1 run");
    run_manifest m;
    bool versioned = false;
    while (lines.next(l)) {
        const std::vector<std::string_view> f = split_tabs(l);
        if (f.size() != manifest_fields) lines.fail("expected " + std::to_string(manifest_fields) + " fields");
        // Decoded only after the split, so that a tab written as %09 in a name does not count as a
        // column break.
        const std::optional<std::string> decoded_name = percent_decoded(f[1]), decoded_value = percent_decoded(f[2]);
        if (!decoded_name || !decoded_value) lines.fail("a '%' not followed by two hexadecimal digits");
        const std::string& name = *decoded_name;
        const std::string& value = *decoded_value;
        if (f[0] == "manifest") {
            // Compared as text, so another spelling of the same number, such as "01", is refused
            // as well.
            if (value != std::to_string(manifest_version)) lines.fail("a manifest of another version");
            versioned = true;
        } else if (f[0] == "tool") {
            m.tool = value;
        } else if (f[0] == "command") {
            m.command = value;
        } else if (f[0] == "option") {
            m.options.emplace_back(name, value);
        } else if (f[0] == "weights") {
            m.weights = value;
        } else if (f[0] == "input") {
            manifest_input in{name, 0, 0};
            if (!parse_number(f[3], in.size) || !parse_number(f[4], in.mtime_ns)) lines.fail("a malformed input row");
            m.inputs.push_back(in);
        } else if (f[0] == "file") {
            // The name must be a plain, non-empty file name, and the checksum must contain a ':'.
            // The last member stays empty, since manifest_text writes no column for it.
            manifest_file file{name, 0, 0, 0, std::string(f[6]), ""};
            if (!parse_number(f[3], file.size) || !parse_number(f[4], file.mtime_ns) ||
                !parse_number(f[5], file.inode) || file.checksum.find(':') == std::string::npos || name.empty() ||
                name.find('/') != std::string::npos)
                lines.fail("a malformed file row");
            m.files.push_back(file);
        } else {
            lines.fail("unknown row kind '" + std::string(f[0]) + "'");
        }
    }
    if (!versioned) throw ts1::error(label + ": has no manifest row");
    return m;
}

// The order of the steps matters: nothing in the folder is changed before the lock is held, and
// recover must run before remove_leftovers, which would otherwise delete the backup folder with
// the earlier files an undo needs.
results_folder::results_folder(const fs::path& folder, std::vector<std::string> result_names,
                               std::span<const input_id> inputs, bool force, folder_steps& steps, bool manifest)
    : shown_(folder.empty() ? std::string(".") : folder.string()),
      bare_names_(folder.empty()),
      result_names_(std::move(result_names)),
      inputs_(inputs.begin(), inputs.end()),
      force_(force),
      steps_(steps),
      manifest_(manifest) {
    // As a result name, the manifest is moved aside and put back like the other files, and recover
    // accepts it in a journal.
    if (manifest_ && std::find(result_names_.begin(), result_names_.end(), run_manifest_name) == result_names_.end())
        result_names_.push_back(run_manifest_name);
    try {
        make_folder(folder);
        lock();
        recover();
        remove_leftovers();
        (void)replaceable();
        // Drawn after the checks of replaceable, whose list is not needed yet, so a run that may
        // not write fails before it has made a staging folder. Until now tag_ was empty, which
        // undo and clean_up both take to mean that this run has none.
        tag_ = random_tag();
        // Made and registered in one step, so that an interrupt finds it
        // either absent or registered.
        const auto hold = hold_interrupts();
        if (const int err = steps_.make_folder(staging(tag_)); err != 0)
            step_failed("cannot create the staging folder " + staging(tag_).filename().string(), err);
        staging_leftover_ = leftover(staging(tag_), leftover_kind::folder);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the lock and the
        // folders made so far are given back here.
        clean_up();
        throw;
    }
}

results_folder::~results_folder() { clean_up(); }

// May run more than once: each part is skipped when its tag, descriptor or list has been cleared.
// It reports no failures, as it also runs while another error is on its way.
void results_folder::clean_up() noexcept {
    // An interrupt meanwhile would remove the same names again: the lock
    // file's name may by then be another run's.
    const auto hold = hold_interrupts();
    files_.clear();
    // The staging folder stays while a journal refers to it: the next run's undo looks there to
    // tell which new files were never moved. After a successful commit the tag is empty and
    // nothing is left to remove.
    if (!tag_.empty() && !journal_left_ && !committing_) {
        remove_own_folder(steps_, staging(tag_));
        staging_leftover_.release();
        tag_.clear();
    }
    // The lock file's name goes before the descriptor is closed, that is, while the lock is still
    // held. A run that has opened the same file then gets the lock, finds in lock that the name no
    // longer leads to its file, and tries again.
    if (lock_fd_ >= 0) {
        ::unlink((folder_ / lock_name).c_str());
        ::close(lock_fd_);
        lock_fd_ = -1;
        lock_leftover_.release();
    }
    // The folders this run made, innermost first, if nothing else is in them.
    for (auto f = created_.rbegin(); f != created_.rend(); ++f) f->release();
    // rmdir refuses a folder that is not empty, so one that has meanwhile received other files
    // stays. The paths stand from the outermost in, hence the reverse walk.
    for (auto p = created_paths_.rbegin(); p != created_paths_.rend(); ++p) ::rmdir(p->c_str());
    created_.clear();
    created_paths_.clear();
}

// The name as shown in messages: "a.txt" if no folder was given, "out/a.txt" for the folder "out".
std::string results_folder::label(const std::string& name) const {
    return bare_names_ ? name : (fs::path(shown_) / name).string();
}

fs::path results_folder::staging(const std::string& tag) const { return folder_ / (std::string(staging_prefix) + tag); }
fs::path results_folder::backup(const std::string& tag) const { return folder_ / (std::string(backup_prefix) + tag); }

void results_folder::step_failed(const std::string& what, int err) const {
    throw ts1::error(with_reason(shown_ + ": " + what, err));
}

void results_folder::make_folder(const fs::path& given) {
    // An empty path means the current folder, as shown_ has it too.
    fs::path path = given.empty() ? fs::path(".") : given;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link names the folder that is written; a dangling one names none.
        std::error_code ec;
        // Read only for the message; with ec a failure leaves the path empty and does not throw.
        const fs::path to = fs::read_symlink(path, ec);
        if (::stat(path.c_str(), &st) != 0)
            throw ts1::error(shown_ + ": is a symbolic link to " + to.string() +
                             ", which does not exist; create that folder or choose another");
    }
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw ts1::error(shown_ + ": is not a folder");
        folder_ = path;
        return;
    }
    // Create the missing folders from the outermost, each remembered so that
    // a failed run removes them again.
    std::vector<fs::path> missing;
    // For "a/b/c" with only "a" present this gathers "a/b/c" and "a/b", and the loop below makes
    // them in reverse. A relative path ends when its parent is empty.
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        // The root is its own parent, so without this test the walk would not end there.
        if (p == p.parent_path()) break;
    }
    const auto hold = hold_interrupts();  // each folder made and registered in one step
    for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
        // EEXIST is no failure: another process may have made the folder since, and a path with a
        // closing slash is listed twice, as "out/" and "out", so its second mkdir finds the first
        // one's folder.
        if (::mkdir(p->c_str(), 0777) != 0 && errno != EEXIST)
            throw ts1::error(with_reason(p->string() + ": cannot create the results folder", errno));
        created_paths_.push_back(*p);
        created_.emplace_back(*p, leftover_kind::empty_folder);
    }
    // As EEXIST also comes when a plain file has the name, the end result is checked once more.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw ts1::error(shown_ + ": is not a folder");
    folder_ = path;
}

// The lock is the system's flock on the open file, not the file's mere presence. It ends with the
// process, so a lock file left by a killed run does not keep the next one out.
void results_folder::lock() {
    const fs::path path = folder_ / lock_name;
    const auto hold = hold_interrupts();  // the lock file made and registered in one step
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) step_failed("cannot create its lock file " + std::string(lock_name), errno);
        // LOCK_NB reports a lock held elsewhere at once as EWOULDBLOCK and does not wait for that
        // run to end.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                throw ts1::error(shown_ +
                                 ": another run of ts1 or its tools is writing into this folder; wait for it to end, "
                                 "or choose another results folder");
            step_failed("cannot lock it", err);
        }
        // The lock is the file's that has the name now: a run that ended
        // between our open and our lock has removed the file we hold.
        struct stat held {
        }, named{};
        // Device and inode together identify a file. If they differ, or the name is gone, this
        // descriptor is closed and the loop opens the name afresh.
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            // The descriptor stays open for as long as the folder is in use; closing it gives up
            // the lock.
            lock_fd_ = fd;
            lock_leftover_ = leftover(path, leftover_kind::file);
            return;
        }
        ::close(fd);
    }
}

void results_folder::recover() {
    const fs::path path = folder_ / journal_name;
    struct stat st {};
    // No journal means no commit was cut short, so there is nothing to undo.
    if (::lstat(path.c_str(), &st) != 0) return;
    journal j;
    const std::optional<std::string> text = read_small_file(path);
    // A journal names only result names of the folder: it can never make an
    // undo move any other file.
    const auto is_result = [this](const std::string& n) {
        return std::find(result_names_.begin(), result_names_.end(), n) != result_names_.end();
    };
    // The order of the tests matters: *text is reached only if the file could be read. A journal
    // that is a link or a folder is refused even if its name is right.
    if (!S_ISREG(st.st_mode) || !text || !parse_journal(*text, j))
        throw ts1::error(shown_ + "/" + journal_name +
                         ": an unfinished commit that cannot be read; "
                         "look at the folder and remove it by hand");
    // Another command's commit (a scan's, met by a training into the same
    // folder): only that command may undo it. Removing the journal by hand
    // would lose the earlier files kept for the undo.
    std::vector<std::string> named = j.old_names;
    // Both lists are checked before anything moves, so a journal with even one foreign name leaves
    // the folder untouched.
    for (const new_file& f : j.new_files) named.push_back(f.name);
    if (const auto other = std::find_if_not(named.begin(), named.end(), is_result); other != named.end())
        throw ts1::error(shown_ + "/" + journal_name + ": an unfinished commit of another command (it moved " +
                         *other + ", which this command does not write); run the command that wrote " + shown_ +
                         " again, which undoes it");
    const auto hold = hold_interrupts();
    // tag_ is still empty here, so undo sees a tag other than this run's and removes the earlier
    // run's staging folder as well.
    undo(j.old_names, j.new_files, j.tag);
}

// Relies on the lock and on recover: with no other run at work and no journal left, each staging
// or backup folder found here belongs to a run that has ended and holds nothing an undo needs.
void results_folder::remove_leftovers() {
    DIR* d = ::opendir(folder_.c_str());
    if (d == nullptr) step_failed("cannot read the folder", errno);
    // All names are read before the first removal, as the removals change the folder being listed.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& name : names) {
        const fs::path p = folder_ / name;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        const bool own_folder = is_own_folder_name(name, staging_prefix) || is_own_folder_name(name, backup_prefix);
        // lstat does not follow links, so a symbolic link with such a name is no folder here and
        // is left alone.
        if (own_folder && S_ISDIR(st.st_mode)) {
            remove_own_folder(steps_, p);
        } else if (name == journal_temp_name && S_ISREG(st.st_mode)) {
            steps_.unlink(p);
        }
    }
}

// Returns the result names that exist now and may be moved aside, and throws at the first one that
// may not. The constructor calls it for its checks alone, commit for the list. Files of other
// names in the folder are not looked at.
std::vector<std::string> results_folder::replaceable() const {
    // The earlier run's files as its manifest recorded them.
    std::optional<run_manifest> before;
    const fs::path manifest_path = folder_ / run_manifest_name;
    struct stat st {};
    if (manifest_ && ::lstat(manifest_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::optional<std::string> text = read_small_file(manifest_path);
        if (!text) throw ts1::error(with_reason(label(run_manifest_name) + ": cannot read", errno));
        try {
            before = parse_run_manifest(*text, label(run_manifest_name));
        } catch (const ts1::error& e) {
            // With force the unreadable manifest counts as none: before stays empty and the checks
            // below let the files pass.
            if (!force_)
                throw ts1::error(std::string(e.what()) + "; --force lets this run replace the result files in " +
                                 shown_);
        }
    }
    std::vector<std::string> names;
    for (const std::string& name : result_names_) {
        const fs::path p = folder_ / name;
        // A name that is free needs no permission and no move.
        if (::lstat(p.c_str(), &st) != 0) continue;
        const std::string shown = label(name);
        if (!S_ISREG(st.st_mode))
            throw ts1::error(shown + ": is " + kind_of(st.st_mode) +
                             "; a result is written only as a regular file: remove it, or choose another "
                             "results folder");
        // Compared by device and inode, so an input is recognised under another path or through a
        // hard link too. This holds even with force, which would otherwise let the run move its
        // own input aside.
        for (const input_id& in : inputs_) {
            if (in.id == file_id{st.st_dev, st.st_ino})
                throw ts1::error(shown + ": is the input " + in.label +
                                 " of this run and has a result's name; choose another results folder");
        }
        // The manifest has no row for itself, so it is accepted because it could be parsed, or by
        // force.
        if (name == run_manifest_name) {
            if (before || force_) names.push_back(name);
            continue;
        }
        bool listed = false;
        if (before) {
            for (const manifest_file& f : before->files) {
                // Size, time and inode must all match: an edited file fails by its time or size,
                // and a copy put in its place by its inode. The contents are not read again.
                listed = listed || (f.name == name && f.size == static_cast<std::uint64_t>(st.st_size) &&
                                    f.mtime_ns == mtime_ns(st) && f.inode == static_cast<std::uint64_t>(st.st_ino));
            }
        }
        if (!listed && !force_) {
            if (!before)
                throw ts1::error(shown + ": a result file that no " + run_manifest_name + " in " + shown_ +
                                 " lists (of an earlier version, or not a ts1 result); move it away, or "
                                 "--force lets this run replace the result files in " +
                                 shown_);
            throw ts1::error(shown + ": not the file that " + label(run_manifest_name) +
                             " lists under this name (changed since, or not a ts1 result); move it away, or "
                             "--force lets this run replace it");
        }
        // Reached only by a file that the manifest lists unchanged, or under force.
        names.push_back(name);
    }
    return names;
}

// The file is written in the staging folder but labelled with its final place. The reference stays
// valid when more files are opened, since files_ holds pointers and only those move; it ends with
// discard or clean_up.
safe_output& results_folder::open(const std::string& name) {
    files_.emplace_back(name,
                        std::make_unique<safe_output>(safe_output::new_file{}, staging(tag_) / name, label(name)));
    if (with_sha256_) files_.back().second->also_sha256();
    return *files_.back().second;
}

void results_folder::discard(const std::string& name) {
    for (auto f = files_.begin(); f != files_.end(); ++f) {
        if (f->first != name) continue;
        // Copied before the erase, which destroys the output that knows the path. An unknown name
        // does nothing.
        const fs::path path = f->second->written();
        files_.erase(f);
        ::unlink(path.c_str());
        return;
    }
}

// Size and time are read only after the close, when no more bytes can follow. The later rename
// keeps a file's inode and modification time, so the record still fits it in the results folder,
// which is what replaceable compares in the next run.
std::vector<manifest_file> results_folder::close_files() {
    std::vector<manifest_file> closed;
    for (auto& [name, file] : files_) {
        file->close();
        struct stat st {};
        if (::stat(file->written().c_str(), &st) != 0) step_failed("cannot read back " + name, errno);
        closed.push_back({name, file->size(), mtime_ns(st), static_cast<std::uint64_t>(st.st_ino),
                          file->checksum_text(), file->sha256_text()});
    }
    return closed;
}

// m.files is filled here, so whatever the caller put there is replaced.
void results_folder::commit(run_manifest m) {
    m.files = close_files();
    std::vector<std::string> new_names;
    for (const manifest_file& f : m.files) new_names.push_back(f.name);
    if (manifest_) {
        // Written after the other files are closed, as it records their final sizes, times and
        // checksums. It joins new_names but not m.files.
        safe_output manifest(safe_output::new_file{}, staging(tag_) / run_manifest_name, label(run_manifest_name));
        manifest.write(manifest_text(m));
        manifest.close();
        new_names.push_back(run_manifest_name);
    }
    // Checked again, because files may have appeared or changed in the folder since the
    // constructor looked.
    const std::vector<std::string> old_names = replaceable();
    apply(old_names, new_names);
}

// Until the journal has its name, a failure only needs the backup folder and the temporary
// removed. After that, each failure goes through undo.
void results_folder::apply(const std::vector<std::string>& old_names, const std::vector<std::string>& new_names) {
    std::vector<new_file> new_files;
    for (const std::string& n : new_names) {
        struct stat st {};
        // Taken while the file is still in staging; the inode stays the same when it moves, so
        // undo can tell this file from another of the same name.
        if (::lstat((staging(tag_) / n).c_str(), &st) != 0) step_failed("cannot read back " + n, errno);
        new_files.push_back({n, static_cast<std::uint64_t>(st.st_ino)});
    }
    // Held to the end of the function: the signal thread needs the same lock before it removes
    // anything, so an interrupt takes effect before the commit or after it, not between two
    // renames.
    const auto hold = hold_interrupts();
    const fs::path journal_path = folder_ / journal_name;
    const fs::path temp = folder_ / journal_temp_name;
    if (const int err = steps_.make_folder(backup(tag_)); err != 0)
        step_failed("cannot create the folder for the earlier results", err);
    // Written under another name and then renamed, so that a journal found under its real name is
    // a whole one. A kill in between leaves only the temporary, which remove_leftovers deletes.
    if (const int err = steps_.write_new(temp, journal_text({tag_, old_names, new_files})); err != 0) {
        steps_.remove_folder(backup(tag_));
        step_failed(std::string("cannot write the journal ") + journal_name, err);
    }
    if (const int err = steps_.rename(temp, journal_path); err != 0) {
        steps_.unlink(temp);
        steps_.remove_folder(backup(tag_));
        step_failed(std::string("cannot write the journal ") + journal_name, err);
    }
    // From here on the journal says how to undo whatever happens, also
    // after a kill: the staging folder then stays for the next run's undo.
    committing_ = true;
    std::string failure;
    int failure_err = 0;
    // All earlier files move out before the first new one comes in. A name in both lists is thus
    // free by then, and no rename writes over a file that the undo needs.
    for (const std::string& n : old_names) {
        if (const int err = steps_.rename(folder_ / n, backup(tag_) / n); err != 0 && failure.empty()) {
            failure = "cannot move the earlier " + n + " aside";
            failure_err = err;
            break;
        }
    }
    if (failure.empty()) {
        for (const std::string& n : new_names) {
            if (const int err = steps_.rename(staging(tag_) / n, folder_ / n); err != 0) {
                failure = "cannot move the new " + n + " into place";
                failure_err = err;
                break;
            }
        }
    }
    if (failure.empty()) {
        // This is the moment the commit counts. Before it a kill leads to an undo by the next run;
        // after it the new files stay and the backup folder is a mere leftover.
        if (const int err = steps_.unlink(journal_path); err != 0) {
            failure = std::string("cannot remove the journal ") + journal_name;
            failure_err = err;
        }
    }
    if (!failure.empty()) {
        try {
            // Works from the places the files are in now, so it does not matter which of the moves
            // above had been done.
            undo(old_names, new_files, tag_);
            committing_ = false;
        } catch (const ts1::error& e) {
            // clean_up now keeps the staging folder, and the release on the next line keeps the
            // signal thread from removing it as well. The journal stays for recover in the next
            // run.
            journal_left_ = true;
            staging_leftover_.release();
            throw ts1::error(with_reason(shown_ + ": " + failure, failure_err) + "; undoing it failed too (" +
                             e.what() + "); the next ts1 run into " + shown_ + " undoes it");
        }
        // The undo has worked and committing_ is false again, so clean_up removes the staging
        // folder with the new files in it.
        throw ts1::error(with_reason(shown_ + ": " + failure, failure_err) + "; the earlier results are as they were");
    }
    // The new set holds: what is left is the earlier files' and the run's own.
    committing_ = false;
    // Deletes the earlier results for good, which is why it comes after the journal is gone.
    remove_own_folder(steps_, backup(tag_));
    remove_own_folder(steps_, staging(tag_));
    staging_leftover_.release();
    // An empty tag tells clean_up that no staging folder is left.
    tag_.clear();
    // The folders made for this run now hold its results, so neither clean_up nor the signal
    // thread may remove them.
    for (auto& f : created_) f.release();
    created_.clear();
    created_paths_.clear();
}

// Each step first looks where a file stands, so an undo that failed halfway can be run again. Say
// a.txt was replaced and b.txt only moved aside: the new a.txt goes back to staging, then both
// earlier files return. The new files must leave first to free the names.
void results_folder::undo(const std::vector<std::string>& old_names, const std::vector<new_file>& new_files,
                          const std::string& tag) {
    // A new file missing from the staging folder is in the folder, known by
    // its inode; whatever else stands under its name is left alone.
    for (auto f = new_files.rbegin(); f != new_files.rend(); ++f) {
        struct stat st {};
        // Still in staging means it was never moved, or has already been taken back.
        if (::lstat((staging(tag) / f->name).c_str(), &st) == 0) continue;
        // A missing file, or one with another inode, is not the run's own and is passed over.
        if (::lstat((folder_ / f->name).c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_ino) != f->inode)
            continue;
        // The folder usually still exists, so EEXIST is fine; it is made anew only if it has been
        // lost.
        if (const int err = steps_.make_folder(staging(tag)); err != 0 && err != EEXIST)
            step_failed("cannot take the new " + f->name + " back out", err);
        if (const int err = steps_.rename(folder_ / f->name, staging(tag) / f->name); err != 0)
            step_failed("cannot take the new " + f->name + " back out", err);
    }
    // An earlier file goes back only to a free name: a rename would replace
    // whatever came to stand there since.
    for (const std::string& n : old_names) {
        struct stat st {};
        // Not in the backup folder means it was never moved aside or is already back.
        if (::lstat((backup(tag) / n).c_str(), &st) != 0) continue;
        if (::lstat((folder_ / n).c_str(), &st) == 0)
            step_failed("cannot put the earlier " + n + " back: another file stands under its name", 0);
        if (const int err = steps_.rename(backup(tag) / n, folder_ / n); err != 0)
            step_failed("cannot put the earlier " + n + " back", err);
    }
    // The journal goes last of the steps that can fail. Any error above leaves it in place, so a
    // later run can go on with the undo; a journal that is already gone is no error.
    if (const int err = steps_.unlink(folder_ / journal_name); err != 0 && err != ENOENT)
        step_failed(std::string("cannot remove the journal ") + journal_name, err);
    remove_own_folder(steps_, backup(tag));
    // When a run undoes its own commit, its staging folder is left to clean_up, which still has it
    // under tag_.
    if (tag != tag_) remove_own_folder(steps_, staging(tag));
}

}  // namespace ts1::io
