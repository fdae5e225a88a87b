// What every libFuzzer target shares: how an oracle's failure ends the run
// (libFuzzer then saves the input as a crash), and the entry points that
// libFuzzer's driver calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
int LLVMFuzzerInitialize(int* argc, char*** argv);
int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);
}

namespace zeb::fuzz {

// Reports an oracle's failure and stops the process so that the input is kept.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "oracle failure: %s\n", what.c_str());
  __builtin_trap();
}

inline void require(const std::string& failure) {
  if (!failure.empty()) fail(failure);
}

}  // namespace zeb::fuzz
