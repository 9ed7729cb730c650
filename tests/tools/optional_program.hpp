// Optional programs that some whole-program tests run (bgzip, gt): their
// paths are found at configure time and compiled in. A test that needs one
// that is missing is skipped with the reason, never failed:
//
//     if (const std::string why = missing(bgzip); !why.empty()) GTEST_SKIP() << why;
#pragma once

#include <unistd.h>

#include <string>

namespace optional_program {

struct program {
    const char* name;     // as the tests' messages name it
    const char* path;     // found at configure time; "" when it was not
    const char* package;  // the Debian package that installs it
};

// Why the program cannot be run ("" when it can): no path was found, or the
// path names no executable file (it was removed since, or the build was
// configured with the path pointed elsewhere to try the tests without it).
inline std::string missing(const program& p) {
    if (*p.path != '\0' && ::access(p.path, X_OK) == 0) return "";
    return std::string(p.name) + " is not installed (apt-get install " + p.package + ")";
}

}  // namespace optional_program
