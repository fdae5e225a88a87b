// What zebpkg's JSON reading must do with outside text, as one verdict per
// input: refuse it with an error for the input, or read records that write
// back to JSON and read back equal. With the starting corpus and a mutator
// that knows JSON's tokens; shared by the mutation campaign and the
// coverage-guided fuzz targets.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "read_oracle.hpp"

namespace zeb::testing {

// The oracle for package documents (`report` false) or report documents.
[[nodiscard]] Verdict check_json(bool report, std::string_view text);

// The documents zebpkg writes for the fixtures.
[[nodiscard]] std::vector<std::string> json_corpus(bool report);

// Byte-level mutations with tokens that JSON and our documents care about.
class JsonMutator {
 public:
  explicit JsonMutator(std::uint64_t seed) : random_(seed) {}
  // Applies one to three mutations; `other` is a second document to splice from.
  void mutate(std::string& text, const std::string& other);

 private:
  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  void mutate_once(std::string& text, const std::string& other);

  std::mt19937_64 random_;
};

}  // namespace zeb::testing
