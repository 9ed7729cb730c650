// ts1 train: labelled proteins in, the weight files of a trained network
// out; ts1 evaluate: any network's precision and recall against sites.
#pragma once

#include <string_view>
#include <vector>

namespace ts1_cli {

extern const std::string_view train_help;
extern const std::string_view evaluate_help;

// The bodies of "ts1 train" and "ts1 evaluate" for the tool entry.
void train_body(const std::vector<std::string_view>& args);
void evaluate_body(const std::vector<std::string_view>& args);

}  // namespace ts1_cli
