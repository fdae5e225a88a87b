// What every libFuzzer target shares: how an oracle's failure ends the run
// (libFuzzer then saves the input as a crash), the entry points that
// libFuzzer's driver calls, and the target's own mutation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// The target's own mutation of `bytes` (`other`: a second input to splice
// from), defined by its mutator file; custom_mutator.cpp hands it to libFuzzer.
void structured_mutation(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& other, unsigned seed);

}  // namespace zeb::fuzz
