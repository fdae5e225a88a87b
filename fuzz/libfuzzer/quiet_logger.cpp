// Every target starts with the library's logger silenced: fuzzing prints
// only what libFuzzer and the oracles say.
#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zeb::package::logger()->set_level(spdlog::level::off);
  return 0;
}
