// Scratch folders of the tests that run the real programs. A test program
// removes the folders it made once every one of its tests has passed, and
// keeps them all for a look when any failed. CTest runs one test a
// process, so a passing test leaves nothing behind; a folder a process
// makes once and shares between its tests stays until its last test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace scratch_folder {

namespace fs = std::filesystem;

// Removes the marked paths at the end of a test program that passed.
class sweeper final : public testing::EmptyTestEventListener {
public:
    void mark(fs::path path) {
        const std::lock_guard lock(mutex_);
        paths_.push_back(std::move(path));
    }

    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        if (!unit.Passed()) return;
        const std::lock_guard lock(mutex_);
        std::error_code ignored;  // a folder already gone is no failure
        for (const fs::path& path : paths_) fs::remove_all(path, ignored);
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> paths_;
};

// Marks `path` for removal when the program's tests have all passed.
inline void remove_when_passed(const fs::path& path) {
    static sweeper* const the_sweeper = [] {
        auto* made = new sweeper;
        testing::UnitTest::GetInstance()->listeners().Append(made);  // the listeners own it
        return made;
    }();
    the_sweeper->mark(path);
}

// The current test's name, fit for a folder.
inline std::string test_name() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// An empty folder at `dir`, and its sibling `dir.io` where the programs'
// standard streams are kept, both removed when the program passes.
inline fs::path fresh_folder(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    remove_when_passed(dir);
    remove_when_passed(dir.parent_path() / (dir.filename().string() + ".io"));
    return dir;
}

}  // namespace scratch_folder
