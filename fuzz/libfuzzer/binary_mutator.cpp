// The binary targets' mutation: the structure-aware mutator, which aims at
// pointers, list tags, segment tables and texts.
#include "fuzz_target.hpp"
#include "mutator.hpp"

void zeb::fuzz::structured_mutation(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& other,
                                    unsigned seed) {
  Mutator(seed).mutate(bytes, other);
}
