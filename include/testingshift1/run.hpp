// The program's run: weights loaded, "STDIN" opened, the outputs checked to
// be none of the inputs, every sequence read, scored and written in file
// order to the four outputs, the run summary written.
#pragma once

#include <cstddef>
#include <filesystem>

#include "testingshift1/network.hpp"
#include "testingshift1/params.hpp"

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
    // Residues (plus record_cost per record) that make a batch of records scored together.
    std::size_t batch_residues = default_batch_residues;
    // Whether the sigmoids may take the vector exponential where it matches
    // the platform's expf (the outputs are the same either way).
    exp_path exp = exp_path::automatic;
};

// Runs the program. Throws ts1::error when a file cannot be opened, read or
// written; the lines written before the failure stay in their files. Throws
// same_file_error, before any output is opened, when "TestingResult.dat",
// "STDOUT" or "Tempor.dat" is the same file as "Weights1", "Weights2" or
// "STDIN" (through a symbolic or a hard link).
void run(const run_config& config);

// Runs the program with the network already loaded: everything after the
// weight files have been read, with the exponential the network was built
// with (config.exp is not looked at). Throws as run() does.
void run_loaded(const run_config& config, const window_net& nw);

// Runs the program and turns a failure into one line on standard error,
// "testingShift1: <file>: <problem>". Returns the exit status, 0 or 1.
int run_program(const run_config& config) noexcept;

}  // namespace ts1
