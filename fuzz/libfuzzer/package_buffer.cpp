// The package reader from a buffer: an error, or a package that validates,
// round-trips through the writer and gives every tile's image, with every
// byte of every tile's window under one label; an unaligned
// copy reads the same and identify() names it.
#include <span>

#include "fuzz_target.hpp"
#include "read_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  zeb::fuzz::require(zeb::testing::check_read(false, bytes).failure);
  const auto read = zeb::package::Application::read(bytes);
  zeb::fuzz::require(zeb::testing::placement_failure(bytes, read));
  if (read) zeb::fuzz::require(zeb::testing::tile_image_failure(*read));
  zeb::fuzz::require(zeb::testing::tile_memory_failure(bytes));
  return 0;
}
