/*
 * Carries out one run from its configuration: load the network, open the input, check the outputs
 * against the inputs, score the records, then finish the outputs with the totals. run_loaded takes
 * a network already in memory, and run reads the weights first and hands over to it. Failures
 * travel as exceptions up to run_program, which turns them into a message on stderr and the status
 * 1.
 */
#include "testingshift1/run.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "testingshift1/file_io.hpp"
#include "testingshift1/legacy_files.hpp"
#include "testingshift1/pipeline.hpp"
#include "testingshift1/sequence_input.hpp"
#include "testingshift1/weight_files.hpp"

namespace ts1 {

namespace {

// Zero or a negative count asks for the number of available threads.
int threads_of(const run_config& config) { return config.threads > 0 ? config.threads : available_threads(); }

// The files the run reads: the weight files in the run's folder, read by
// now, and "STDIN" as it was opened. A name with no stored file behind it
// (see stored_file_id) is left out: no output can overwrite it.
std::vector<run_input> inputs_of(const run_config& config, const input_file& stdin_file) {
    std::vector<run_input> inputs;
    for (const char* name : {"Weights1", "Weights2"}) {
        if (const auto id = stored_file_id(config.dir / name)) inputs.push_back({name, *id});
    }
    if (const auto id = stored_file_id(stdin_file.descriptor())) inputs.push_back({stdin_file.name(), *id});
    return inputs;
}

}  // namespace

void run(const run_config& config) { run_loaded(config, load_network_dir(config.dir, threads_of(config), config.exp)); }

void run_loaded(const run_config& config, const window_net& nw) {
    std::optional<input_file> stdin_file;
    // A negative descriptor selects the file STDIN in the run's folder instead.
    if (config.stdin_fd >= 0) {
        stdin_file.emplace(config.stdin_fd, "STDIN");
    } else {
        stdin_file.emplace(config.dir / "STDIN", "STDIN");
    }
    // This must stay ahead of legacy_files, which is given the same folder and descriptor for the
    // outputs: a clash has to be refused while the input is still intact.
    refuse_outputs_among_inputs(config.dir, config.stdout_fd, inputs_of(config, *stdin_file));
    legacy_files files(config.dir, config.stdout_fd);
    sequence_reader reader(*stdin_file, config.read_block);
    pipeline_options options;
    options.threads = threads_of(config);
    options.batch_residues = config.batch_residues;
    const run_totals totals = run_records(reader, nw, files, options);
    files.finish(totals);
}

int run_program(const run_config& config) noexcept {
    std::string message;
    try {
        run(config);
        return 0;
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unexpected failure";
    }
    std::fprintf(stderr, "testingShift1: %s\n", message.c_str());
    return 1;
}

}  // namespace ts1
