// zebpkg's reading of package JSON: refused with an error for the input, or
// records that survive a JSON round trip.
#include <string_view>

#include "fuzz_target.hpp"
#include "json_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zeb::fuzz::require(zeb::testing::check_json(false, text).failure);
  return 0;
}
