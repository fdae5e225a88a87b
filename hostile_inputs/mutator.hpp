// Structure-aware mutations of framed Cap'n Proto messages: the mutator walks
// the message as the encoding describes it (no schema needed) and aims its
// changes at pointers, list tags, segment tables, data sections and texts.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zeb::fuzz {

// Where the parts of one message lie, as byte offsets into the framed bytes.
struct MessageMap {
  std::vector<std::size_t> table_entries;                          // 32-bit segment table entries
  std::vector<std::size_t> pointers;                               // pointer words
  std::vector<std::size_t> list_tags;                              // composite list tag words
  std::vector<std::pair<std::size_t, std::size_t>> data_sections;  // [begin, end)
  std::vector<std::pair<std::size_t, std::size_t>> blobs;          // byte lists: texts and data
};

[[nodiscard]] MessageMap map_message(const std::vector<std::uint8_t>& bytes);

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}
  // Applies one to four mutations; `other` is a second corpus entry to splice from.
  void mutate(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& other);
  // The name of the last mutation kind applied, for the statistics.
  [[nodiscard]] const char* last_kind() const { return last_kind_; }

 private:
  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  std::uint64_t interesting();
  void mutate_once(std::vector<std::uint8_t>& bytes, const MessageMap& map, const std::vector<std::uint8_t>& other);

  std::mt19937_64 random_;
  const char* last_kind_ = "";
};

}  // namespace zeb::fuzz
