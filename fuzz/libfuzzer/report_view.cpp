// Views of profile reports against the reader, as for packages.
#include "differential.hpp"
#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeb::fuzz::require(zeb::testing::report_view_disagreement({data, size}));
  return 0;
}
