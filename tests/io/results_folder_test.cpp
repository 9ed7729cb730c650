// The results folder as one transaction: every step of a commit made to fail
// in turn, and a kill at every step followed by the next run; what a run may
// replace, what stops it, the lock, and what a killed run leaves.
#include "testingshift1/io/results_folder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testingshift1/io/checksum.hpp"
#include "testingshift1/io/interrupts.hpp"
#include "testingshift1/error.hpp"
#include "scratch_files.hpp"

namespace {

namespace fs = std::filesystem;

using namespace scratch_files;

// Every entry of a folder with its content ("<folder>" for a folder), hidden
// ones included, so that a leftover or a changed byte shows.
using snapshot = std::map<std::string, std::string>;
snapshot snapshot_of(const fs::path& dir) {
    snapshot s;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const fs::file_status st = fs::symlink_status(e.path());
        if (fs::is_directory(st)) {
            s[name] = "<folder>";
        } else if (fs::is_symlink(st)) {
            s[name] = "<link to " + fs::read_symlink(e.path()).string() + ">";
        } else {
            s[name] = fs::is_regular_file(st) ? read_file(e.path()) : "<special>";
        }
    }
    return s;
}

// A run's set of results: names and contents.
using result_set = std::map<std::string, std::string>;

const std::vector<std::string> names = {"a.tsv", "b.tsv", "c.tsv", "d.tsv"};

// Steps that fail with EIO at step `fail_at` (counted from 1), or, with
// `kill`, throw there, as if the process had died: nothing after it runs.
struct failing_steps : ts1::io::folder_steps {
    struct killed {};
    int count = 0;
    int fail_at = 0;
    bool kill = false;

    int step() {
        ++count;
        if (count != fail_at) return 0;
        if (kill) throw killed{};
        return EIO;
    }
    int rename(const fs::path& from, const fs::path& to) override {
        return step() != 0 ? EIO : ts1::io::folder_steps::rename(from, to);
    }
    int unlink(const fs::path& path) override { return step() != 0 ? EIO : ts1::io::folder_steps::unlink(path); }
    int make_folder(const fs::path& path) override {
        return step() != 0 ? EIO : ts1::io::folder_steps::make_folder(path);
    }
    int remove_folder(const fs::path& path) override {
        return step() != 0 ? EIO : ts1::io::folder_steps::remove_folder(path);
    }
    int write_new(const fs::path& path, std::string_view bytes) override {
        return step() != 0 ? EIO : ts1::io::folder_steps::write_new(path, bytes);
    }
};

class ResultsFolder : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("results_folder_") + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir_ = fs::path(testing::TempDir()) / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        out_ = dir_ / "out";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `set` into the results folder as one run.
    void run(const result_set& set, ts1::io::folder_steps& steps = ts1::io::system_steps(), bool force = false,
             std::span<const ts1::io::input_id> inputs = {}) {
        ts1::io::results_folder f(out_, names, inputs, force, steps);
        for (const auto& [name, text] : set) f.open(name).write(text);
        ts1::io::run_manifest m;
        m.tool = "test";
        m.command = "run";
        f.commit(m);
    }

    // The folder holds exactly `set`, with its manifest and the user's file
    // (and, when `leftovers_allowed`, folders of the run's own that the
    // next run removes).
    void expect_holds(const result_set& set, const std::string& user_file, bool leftovers_allowed = false) {
        snapshot s = snapshot_of(out_);
        if (leftovers_allowed) {
            std::erase_if(s, [](const auto& e) {
                return e.second == "<folder>" && (e.first.starts_with(".ts1-old.") || e.first.starts_with(".ts1-new."));
            });
        }
        ASSERT_EQ(s.count(ts1::io::run_manifest_name), 1u);
        const std::string manifest = s[ts1::io::run_manifest_name];
        s.erase(ts1::io::run_manifest_name);
        EXPECT_EQ(s["notes.txt"], user_file);
        s.erase("notes.txt");
        EXPECT_EQ(s, snapshot(set.begin(), set.end()));
        // The manifest lists exactly the set, with each file's checksum.
        const ts1::io::run_manifest m = ts1::io::parse_run_manifest(manifest, "manifest");
        result_set listed;
        for (const ts1::io::manifest_file& f : m.files) {
            listed[f.name] = set.count(f.name) != 0 ? set.at(f.name) : "?";
            EXPECT_EQ(f.checksum, ts1::io::checksum_of(listed[f.name])) << f.name;
        }
        EXPECT_EQ(listed, set);
    }

    // The steps of a commit of new_set over old_set.
    int commit_steps();
    // The folder holding old_set and the user's notes.txt, then a run of
    // new_set killed at step `at`; false when that run ended before it.
    bool killed_at(int at);

    fs::path dir_, out_;
};

const result_set old_set = {{"a.tsv", "old a\n"}, {"b.tsv", "old b\n"}, {"c.tsv", "old c\n"}};
// b goes, c changes, d comes: a commit that moves, replaces and removes.
const result_set new_set = {{"a.tsv", "new a\n"}, {"c.tsv", "new c, longer\n"}, {"d.tsv", "new d\n"}};

int ResultsFolder::commit_steps() {
    failing_steps counter;
    run(old_set);
    run(new_set, counter);
    return counter.count;
}

bool ResultsFolder::killed_at(int at) {
    fs::remove_all(out_);
    run(old_set);
    write_file(out_ / "notes.txt", "mine\n");
    failing_steps kill;
    kill.fail_at = at;
    kill.kill = true;
    try {
        run(new_set, kill);
    } catch (const failing_steps::killed&) {
        return true;
    }
    return false;
}

TEST_F(ResultsFolder, EveryFailedStepLeavesTheEarlierSet) {
    run(old_set);
    write_file(out_ / "notes.txt", "mine\n");
    failing_steps counter;
    run(new_set, counter);
    const int steps = counter.count;
    ASSERT_GT(steps, 8);
    for (int at = 1; at <= steps; ++at) {
        SCOPED_TRACE("step " + std::to_string(at));
        fs::remove_all(out_);
        run(old_set);
        write_file(out_ / "notes.txt", "mine\n");
        failing_steps fail;
        fail.fail_at = at;
        const std::string message = message_of([&] { run(new_set, fail); });
        // A failure after the commit point (removing the earlier files) is
        // no failure of the run: the new set holds, and what could not be
        // removed goes with the next run.
        if (message.empty()) {
            expect_holds(new_set, "mine\n", true);
            run(new_set);
            expect_holds(new_set, "mine\n");
        } else {
            EXPECT_EQ(message.rfind(out_.string() + ": ", 0), 0u) << message;
            expect_holds(old_set, "mine\n");
        }
    }
}

TEST_F(ResultsFolder, AKillAtEveryStepIsUndoneByTheNextRun) {
    const int steps = commit_steps();
    for (int at = 1; at <= steps; ++at) {
        SCOPED_TRACE("step " + std::to_string(at));
        if (!killed_at(at)) continue;  // the step was not reached in this run
        // The next run into the folder first undoes the commit, or finds it
        // done; either way it then sees one whole set, and writes its own.
        { ts1::io::results_folder next(out_, names, {}, false); }
        const snapshot after = snapshot_of(out_);
        const bool now_new = after.count("d.tsv") != 0;
        expect_holds(now_new ? new_set : old_set, "mine\n");
        const result_set third = {{"b.tsv", "third b\n"}};
        run(third);
        expect_holds(third, "mine\n");
    }
}

// A commit killed half-way, met by a command that writes other results
// into the folder (a training after a scan): it touches nothing, and says
// that the first command undoes it, which it then does.
TEST_F(ResultsFolder, AnotherCommandsUnfinishedCommitIsLeftToThatCommand) {
    const int steps = commit_steps();
    int journals = 0;
    for (int at = 1; at <= steps; ++at) {
        SCOPED_TRACE("step " + std::to_string(at));
        if (!killed_at(at) || !fs::exists(out_ / ts1::io::journal_name)) continue;
        ++journals;
        const snapshot before = snapshot_of(out_);
        const std::vector<std::string> other_results = {"a.tsv", "model.tsv"};
        try {
            ts1::io::results_folder other(out_, other_results, {}, false);
            ADD_FAILURE() << "another command's unfinished commit was not refused";
        } catch (const ts1::error& e) {
            EXPECT_NE(std::string(e.what()).find("an unfinished commit of another command"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("run the command that wrote"), std::string::npos) << e.what();
        }
        EXPECT_EQ(snapshot_of(out_), before);
        { ts1::io::results_folder next(out_, names, {}, false); }
        expect_holds(snapshot_of(out_).count("d.tsv") != 0 ? new_set : old_set, "mine\n");
    }
    EXPECT_GT(journals, 0);  // some step leaves the journal to undo
}

TEST_F(ResultsFolder, WhatStopsARunBeforeItWrites) {
    struct stop_case {
        const char* label;
        std::function<void(const fs::path& out)> setup;
        const char* message;
    };
    const stop_case cases[] = {
        {"file_without_manifest", [](const fs::path& o) { write_file(o / "b.tsv", "mine\n"); },
         "out/b.tsv: a result file that no ts1-run.tsv in out lists"},
        {"file_the_manifest_does_not_list",
         [](const fs::path& o) {
             ts1::io::results_folder f(o, names, {}, false);
             f.open("a.tsv").write("run\n");
             f.commit({});
             write_file(o / "b.tsv", "mine\n");
         },
         "out/b.tsv: not the file that out/ts1-run.tsv lists"},
        {"file_changed_since_the_run",
         [](const fs::path& o) {
             ts1::io::results_folder f(o, names, {}, false);
             f.open("a.tsv").write("run\n");
             f.commit({});
             write_file(o / "a.tsv", "edited by hand\n");
         },
         "out/a.tsv: not the file that out/ts1-run.tsv lists"},
        {"symbolic_link", [](const fs::path& o) { fs::create_symlink("/dev/null", o / "a.tsv"); },
         "out/a.tsv: is a symbolic link; a result is written only as a regular file"},
        {"fifo", [](const fs::path& o) { ::mkfifo((o / "a.tsv").c_str(), 0600); }, "out/a.tsv: is a FIFO"},
        {"folder", [](const fs::path& o) { fs::create_directory(o / "a.tsv"); }, "out/a.tsv: is a folder"},
        {"broken_manifest", [](const fs::path& o) { write_file(o / ts1::io::run_manifest_name, "kind\n"); },
         "out/ts1-run.tsv: is no manifest of a ts1 run; --force lets this run replace"},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out_);
        fs::create_directories(out_);
        c.setup(out_);
        const snapshot before = snapshot_of(out_);
        const fs::path cwd = fs::current_path();
        fs::current_path(dir_);
        const std::string message = message_of([&] { ts1::io::results_folder f("out", names, {}, false); });
        fs::current_path(cwd);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(snapshot_of(out_), before);
    }
}

TEST_F(ResultsFolder, ForceReplacesRegularFilesButNeverAnInput) {
    fs::create_directories(out_);
    write_file(out_ / "a.tsv", "earlier version\n");
    write_file(out_ / "b.tsv", "an input\n");
    write_file(out_ / "notes.txt", "mine\n");
    struct stat st {};
    ASSERT_EQ(::stat((out_ / "b.tsv").c_str(), &st), 0);
    const ts1::io::input_id input{{st.st_dev, st.st_ino}, "b.tsv"};
    // b.tsv is an input: not even --force lets a result replace it.
    EXPECT_NE(message_of([&] {
                  run({{"a.tsv", "new\n"}}, ts1::io::system_steps(), true, {&input, 1});
              }).find("is the input b.tsv of this run"),
              std::string::npos);
    EXPECT_EQ(read_file(out_ / "b.tsv"), "an input\n");
    fs::rename(out_ / "b.tsv", dir_ / "b.tsv");
    run({{"a.tsv", "new\n"}}, ts1::io::system_steps(), true);
    expect_holds({{"a.tsv", "new\n"}}, "mine\n");
}

TEST_F(ResultsFolder, OneRunAtATime) {
    ts1::io::results_folder first(out_, names, {}, false);
    EXPECT_NE(message_of([&] {
                  ts1::io::results_folder second(out_, names, {}, false);
              }).find("out: another run of ts1 or its tools is writing into this folder"),
              std::string::npos);
}

TEST_F(ResultsFolder, AKilledRunsLeftoversGoWithTheNextRun) {
    run(old_set);
    write_file(out_ / "notes.txt", "mine\n");
    // What a run killed while writing leaves: its staging folder, a journal
    // being written, its lock file.
    fs::create_directory(out_ / ".ts1-new.0123456789abcdef");
    write_file(out_ / ".ts1-new.0123456789abcdef/a.tsv", "half\n");
    write_file(out_ / ".ts1-journal.tmp", "ts1 jour");
    write_file(out_ / ".ts1-lock", "");
    // A user's hidden file that only looks alike is kept.
    write_file(out_ / ".ts1-newer", "mine too\n");
    run(new_set);
    snapshot s = snapshot_of(out_);
    EXPECT_EQ(s.erase(".ts1-newer"), 1u);
    write_file(out_ / ".keep", "");
    fs::remove(out_ / ".ts1-newer");
    fs::remove(out_ / ".keep");
    expect_holds(new_set, "mine\n");
}

// A process that commits set after set into the folder, ended by SIGTERM
// at a random moment, again and again: whatever step the signal comes at
// (creating the lock, the staging folder, a file in it, the commit), the
// folder holds one whole set and none of the run's temporaries.
TEST_F(ResultsFolder, AnInterruptAtAnyMomentLeavesOneSetAndNoTemporary) {
    run(old_set);
    write_file(out_ / "notes.txt", "mine\n");
    std::mt19937 rng(11);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ts1::io::watch_interrupts();
            try {
                for (;;) {
                    run(new_set);
                    run(old_set);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::usleep(static_cast<useconds_t>(500 + rng() % 4000));
        ::kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        for (const auto& [name, _] : snapshot_of(out_)) EXPECT_FALSE(name.starts_with(".ts1-")) << name;
        const bool is_new = read_file(out_ / "a.tsv") == new_set.at("a.tsv");
        expect_holds(is_new ? new_set : old_set, "mine\n");
        if (HasFailure()) break;
    }
}

TEST_F(ResultsFolder, AFailedRunRemovesTheFoldersItCreated) {
    const fs::path deep = out_ / "a" / "b";
    {
        ts1::io::results_folder f(deep, names, {}, false);
        f.open("a.tsv").write("never committed\n");
    }
    EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
