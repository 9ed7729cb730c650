// The library's interface for front ends: load a network, score a sequence
// (its windows, hits and repeat), format the legacy lines, run a stream of
// records on threads.
//
//   window_net nw = load_network_dir(dir, threads);              // weight_files.hpp
//   (a last argument exp_path::scalar keeps the platform's expf throughout)
//   sequence_result r = score_sequence(nw, residues, code_in);   // score_sequence.hpp
//   run_records(source, nw, sink, options);                      // pipeline.hpp
//
// Everything is in namespace ts1; failures are ts1::error ("<file>: <problem>").
#pragma once

#include "testingshift1/exp_lanes.hpp"       // exp_path: the sigmoids' exponential, vector or scalar
#include "testingshift1/fields.hpp"          // byte buffers the lines are formatted into
#include "testingshift1/file_io.hpp"         // ts1::error, byte sources, output files
#include "testingshift1/hits.hpp"            // hit_result, run_totals, find_hits, find_repeat
#include "testingshift1/network.hpp"         // window_net
#include "testingshift1/params.hpp"          // the run's constants
#include "testingshift1/pipeline.hpp"        // record_source, run_sink, run_records, available_threads
#include "testingshift1/record.hpp"          // record
#include "testingshift1/reports.hpp"         // scan_line, report_block, report_summary, profile_block
#include "testingshift1/residues.hpp"        // residue_code, code_after
#include "testingshift1/scan.hpp"            // window_scores, scan_windows
#include "testingshift1/score_sequence.hpp"  // sequence_result, score_sequence
#include "testingshift1/sequence_input.hpp"  // sequence_reader: records of the sequence file
#include "testingshift1/sites.hpp"           // labelled sites, precision and recall of hits against them
#include "testingshift1/train.hpp"           // train_network: weights from proteins with labelled sites
#include "testingshift1/weight_files.hpp"    // load_network, load_network_dir, network_from_bytes
#include "testingshift1/weight_writer.hpp"   // the weight files' text from weights
