// ts1 plan and ts1 merge: a run split into shards that ts1 scan --plan
// --shard scores one by one, anywhere, and merged back into the results
// folder of the whole run, byte for byte.
#pragma once

#include <string_view>
#include <vector>

namespace ts1_cli {

extern const std::string_view plan_help;
extern const std::string_view merge_help;

// The bodies of "ts1 plan" and "ts1 merge" for the tool entry.
void plan_body(const std::vector<std::string_view>& args);
void merge_body(const std::vector<std::string_view>& args);

}  // namespace ts1_cli
