// What the tests of the shared pieces do with files in their scratch
// folders, and the message of a failure.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "testingshift1/error.hpp"

namespace scratch_files {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The message of the ts1::error that `f` throws, or "" when it throws none.
inline std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ts1::error& e) {
        return e.what();
    }
    return "";
}

}  // namespace scratch_files
