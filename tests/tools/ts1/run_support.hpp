// Running the real programs in scratch folders: files in and out, a shell
// command's exit status and output, a folder per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../scratch_folder.hpp"

namespace run_support {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

struct result {
    int status = -1;
    std::string out, err;
};

// Runs a shell command in `dir`, standard input from `input`.
inline result run_in(const fs::path& dir, const std::string& command, const fs::path& input = "/dev/null") {
    const fs::path io = dir.parent_path() / (dir.filename().string() + ".io");
    fs::create_directories(io);
    const std::string full = "cd " + quoted(dir) + " && (" + command + ") <" + quoted(input) + " >" +
                             quoted(io / "out") + " 2>" + quoted(io / "err");
    const int raw = std::system(full.c_str());
    result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(io / "out");
    r.err = read_file(io / "err");
    return r;
}

using scratch_folder::fresh_folder;
using scratch_folder::test_name;

// A fresh folder under `root` for the current test.
inline fs::path scratch_in(const fs::path& root) { return fresh_folder(root / test_name()); }

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace run_support
