// The profile report reader from a buffer: an error, or a report that
// round-trips through the writer; a view of it agrees, an unaligned copy
// reads the same and identify() names it.
#include <span>

#include "fuzz_target.hpp"
#include "read_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  zeb::fuzz::require(zeb::testing::check_read(true, bytes).failure);
  zeb::fuzz::require(zeb::testing::placement_failure(bytes, zeb::package::ProfileReport::read(bytes)));
  return 0;
}
