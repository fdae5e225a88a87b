// The JSON targets' mutation: JSON's tokens and our documents' keys.
#include <string>

#include "fuzz_target.hpp"
#include "json_oracle.hpp"

void zeb::fuzz::structured_mutation(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& other,
                                    unsigned seed) {
  std::string text(bytes.begin(), bytes.end());
  zeb::testing::JsonMutator(seed).mutate(text, std::string(other.begin(), other.end()));
  bytes.assign(text.begin(), text.end());
}
