// Views of packages against the reader: a view opens exactly when the read
// succeeds, with an equal error otherwise, and gives the same records through
// to_records(), every accessor and every tile image.
#include "differential.hpp"
#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeb::fuzz::require(zeb::testing::application_view_disagreement({data, size}));
  return 0;
}
