// Crafted starting inputs of the libFuzzer targets, beside the writers'
// records and the message-layer attacks: one input for each way of
// refusing, and for each path of reading, that no written record takes, so
// that the seeds alone reach every line a target can reach and a short
// campaign's coverage does not hang on luck.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeb::fuzz {

// Messages for the package targets (`report` false) or the report targets.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> binary_seed_cases(bool report);

// Documents for the JSON targets, as for the binary ones.
[[nodiscard]] std::vector<std::string> json_seed_cases(bool report);

}  // namespace zeb::fuzz
