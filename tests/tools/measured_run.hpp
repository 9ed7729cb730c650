// A program run as a child process, measured: its exit status, its peak
// memory (by /usr/bin/time) and its time, for tests that bound what a run
// may cost. A run that takes longer than its limit is killed, so that a
// program that would read for minutes fails its test instead of holding it
// up.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.hpp"

namespace measured {

struct run {
    int status = -1;      // exit status; -1 when killed or ended by a signal
    bool killed = false;  // took longer than its limit
    long peak_kib = 0;    // largest resident set, in KiB
    double seconds = 0;   // wall-clock time
    std::string err;      // standard error
};

// The program that measures the peak memory: a child forked from the test
// itself would count the test's memory too.
inline const char* time_program = "/usr/bin/time";

inline bool can_measure_memory() { return ::access(time_program, X_OK) == 0; }

// Runs `argv` in `dir` with standard input from /dev/null and standard
// output to /dev/null; kills it after `limit`. The peak memory is 0 unless
// can_measure_memory().
inline run run_in(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                  std::chrono::milliseconds limit) {
    const std::filesystem::path err_file = dir.parent_path() / (dir.filename().string() + ".measured-err");
    const std::filesystem::path peak_file = dir.parent_path() / (dir.filename().string() + ".measured-peak");
    std::filesystem::remove(peak_file);
    scratch_folder::remove_when_passed(err_file);
    scratch_folder::remove_when_passed(peak_file);
    std::vector<std::string> full;
    if (can_measure_memory()) full = {time_program, "-f", "%M", "-o", peak_file.string()};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // a group of its own, so that a kill reaches the measured program too
        if (::chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "r", stdin) ||
            !std::freopen("/dev/null", "w", stdout) || !std::freopen(err_file.c_str(), "w", stderr))
            ::_exit(127);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    run r;
    int raw = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - start > limit && !r.killed) {
            ::kill(-pid, SIGKILL);
            r.killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // The figure is the last line; a note on the exit status may come first.
    std::ifstream peak(peak_file);
    for (std::string line; std::getline(peak, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) r.peak_kib = std::stol(line);
    }
    std::ifstream in(err_file, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// Writes `size` bytes of `fill` to `path`, a MiB at a time.
inline void write_filled(const std::filesystem::path& path, std::size_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(std::size_t{1} << 20, fill);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = left < block.size() ? left : block.size();
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

}  // namespace measured
