// The profile report reader from a buffer: an error, or a report that
// round-trips through the writer; a view of it agrees.
#include <span>

#include "fuzz_target.hpp"
#include "read_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeb::fuzz::require(zeb::testing::check_read(true, std::span<const std::uint8_t>(data, size)).failure);
  return 0;
}
