// libFuzzer's mutation entry points for every target: mostly the target's
// structure-aware mutation (structured_mutation, from the target's mutator
// file), so that coverage feedback steers changes that know the format; a
// quarter of the time libFuzzer's own byte-level mutations.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_target.hpp"

namespace {

std::size_t mutate_with(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                        const std::vector<std::uint8_t>& other) {
  std::vector<std::uint8_t> bytes(data, data + size);
  zeb::fuzz::structured_mutation(bytes, other, seed);
  const std::size_t kept = std::min(bytes.size(), max_size);
  std::memcpy(data, bytes.data(), kept);
  return kept;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  if (seed % 4 == 0) return LLVMFuzzerMutate(data, size, max_size);
  return mutate_with(data, size, max_size, seed, std::vector<std::uint8_t>(data, data + size));
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2, std::uint8_t* out,
                                                 std::size_t max_out_size, unsigned int seed) {
  const std::size_t size = std::min(size1, max_out_size);
  std::memcpy(out, data1, size);
  return mutate_with(out, size, max_out_size, seed, std::vector<std::uint8_t>(data2, data2 + size2));
}
