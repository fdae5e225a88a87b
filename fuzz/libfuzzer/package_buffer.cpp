// The package reader from a buffer: an error, or a package that validates,
// round-trips through the writer and gives every tile's image.
#include <span>

#include "fuzz_target.hpp"
#include "read_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const zeb::testing::Verdict verdict = zeb::testing::check_read(false, bytes);
  zeb::fuzz::require(verdict.failure);
  if (auto read = zeb::package::Application::read(bytes)) zeb::fuzz::require(zeb::testing::tile_image_failure(*read));
  return 0;
}
