// The run: weights loaded, files opened, every sequence read, scored and
// written in file order, the run summary written.
#pragma once

#include <cstddef>
#include <filesystem>

#include "file_io.hpp"
#include "network.hpp"

namespace ts1 {

struct run_config {
    std::filesystem::path dir = ".";  // folder holding the run's files
    int threads = 0;                  // scoring threads; 0: as many as the process may run on
    int stdout_fd = 1;                // where the scan table goes besides "Tempor.dat"
    // "STDIN" already open for reading (the run takes it over and closes
    // it), or -1: the run opens "STDIN" in dir.
    int stdin_fd = -1;
    // Bytes of "STDIN" read at a time.
    std::size_t read_block = default_read_block;
    // Residues (plus 64 per record) that make a batch of records scored together.
    std::size_t batch_residues = std::size_t{1} << 15;
    // Whether the sigmoids may take the vector exponential where it matches
    // the platform's expf (the outputs are the same either way).
    net::exp_path exp = net::exp_path::automatic;
};

// Number of CPUs the process may run on (its affinity mask), at least 1.
int available_threads();

// Runs the program. Throws file_error when a file cannot be opened, read or
// written; the lines written before the failure stay in their files.
void run(const run_config& config);

// Runs the program with weights already loaded: everything after the weight
// files have been read. A network laid out beforehand (the next overload)
// keeps the exponential it was built with.
void run(const run_config& config, const net::weights& wt);

// The same with the network already laid out for scoring.
void run(const run_config& config, const net::window_net& nw);

// Runs the program and turns a failure into one line on standard error,
// "testingShift1: <file>: <problem>". Returns the exit status, 0 or 1.
int run_program(const run_config& config) noexcept;

}  // namespace ts1
