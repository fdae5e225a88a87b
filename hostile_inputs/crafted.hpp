// Hand-made hostile inputs for both readers, each the smallest message that
// shows one attack on a reader whose traversal limit is lifted. Shared by
// the test suite, the figures program and the mutation campaign.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeb::testing {

struct CraftedInput {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool is_report = false;  // a profile report rather than a package
};

// Every crafted case; each must end with a message-layer error.
std::vector<CraftedInput> crafted_inputs();

}  // namespace zeb::testing
