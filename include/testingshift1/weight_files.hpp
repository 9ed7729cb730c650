// The weight files: their values read and checked, the used ones kept, and
// the network built from them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "testingshift1/file_io.hpp"
#include "testingshift1/network.hpp"
#include "testingshift1/params.hpp"

namespace ts1 {

// Reads both weight files, already open, on up to `threads` threads: all of
// w and then all of w2. Throws ts1::error naming the file and the 1-based
// number of a value that is missing, empty or not a number.
weights read_weights(byte_source& weights1, byte_source& weights2, int threads = 1);

// Opens "Weights1" and then "Weights2" in dir, then reads them as
// read_weights does. Throws ts1::error when a file cannot be opened or read
// or holds a value that is not a number.
weights load_weights(const std::filesystem::path& dir, int threads = 1);

// The network of the weight files weights1 and weights2 (messages name
// them by their paths), read on up to `threads` threads, its sigmoids'
// exponential chosen by `exp` (window_net's constructor). Throws ts1::error
// ("<file>: <problem>") when a file cannot be opened or read or holds a
// value that is missing, empty or not a number.
window_net load_network(const std::filesystem::path& weights1, const std::filesystem::path& weights2, int threads = 1,
                        exp_path exp = exp_path::automatic);

// The network of the files "Weights1" and "Weights2" in dir, named so in
// messages. Throws ts1::error as load_network does.
window_net load_network_dir(const std::filesystem::path& dir, int threads = 1, exp_path exp = exp_path::automatic);

// The network of the two weight files' contents, given as bytes; messages
// name them "Weights1" and "Weights2". Throws ts1::error as load_network does.
window_net network_from_bytes(std::string_view weights1, std::string_view weights2, int threads = 1,
                              exp_path exp = exp_path::automatic);

// Reads the first count values of an open weight file and returns the first
// `keep` of them; the others are checked to be numbers (on up to `threads`
// threads, in parts of at least `least_part` bytes) and dropped. Throws
// ts1::error naming the file and the value that is missing, empty or not a
// number; what follows value count is never looked at. The file is taken
// `block` bytes at a time into one buffer (a regular file's block read in
// slices of at least `least_part` bytes on up to `threads` threads, anything
// else read in order), and an item longer than that is followed to its end
// without being held whole. A file that ends early, also one cut shorter
// while it is read, ends where a read first finds no more bytes.
std::vector<float> read_weight_values(byte_source& file, long count, long keep, int threads = 1,
                                      std::size_t block = weight_block, std::size_t least_part = weight_part);

}  // namespace ts1
