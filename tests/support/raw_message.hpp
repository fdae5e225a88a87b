// Crafting raw messages with the generated schema views, for inputs that our
// writer never produces (foreign headers, absent pointers, bad text).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "application.capnp.h"
#include "profile.capnp.h"

namespace zeb::test {

// The framed bytes of `message`.
inline std::vector<std::uint8_t> framed(capnp::MessageBuilder& message) {
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  return {bytes.begin(), bytes.end()};
}

// A root with the valid header and the sample's one tile, then `edit`.
inline std::vector<std::uint8_t> raw_package(const std::function<void(package::wire::Application::Builder)>& edit) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<package::wire::Application>();
  root.setSchemaVersion(3);
  root.setTarget("zeb40");
  root.setTileMemoryBase(0x4c000);
  root.setTileMemorySize(0x9c000);
  auto segment = root.initTiles(1)[0].initSegments(1)[0];
  segment.setAddress(0x4c000);
  segment.setMemorySize(8);
  edit(root);
  return framed(message);
}

// Overwrites pointer `index` of the root struct with `word`, in a message of
// one segment whose root the builder placed (a near struct pointer), so that
// a pointer can hold what no builder writes.
inline void set_root_pointer(std::vector<std::uint8_t>& bytes, unsigned index, std::uint64_t word) {
  constexpr std::size_t table_bytes = 8;  // one segment
  std::uint64_t root = 0;
  std::memcpy(&root, bytes.data() + table_bytes, sizeof root);
  const auto offset = static_cast<std::int64_t>(static_cast<std::int32_t>(root & 0xffffffff) >> 2);
  const std::uint64_t data_words = (root >> 32) & 0xffff;
  const auto at = static_cast<std::size_t>(static_cast<std::int64_t>(table_bytes) + 8 * (1 + offset) +
                                           static_cast<std::int64_t>(8 * (data_words + index)));
  ASSERT_LE(at + sizeof word, bytes.size());
  std::memcpy(bytes.data() + at, &word, sizeof word);
}

// A list pointer of `element_size` (the wire's 3-bit code: 2 bytes, 7
// structs) to `count` elements (words, for structs) far past its segment.
inline std::uint64_t list_past_segment(std::uint64_t element_size, std::uint64_t count) {
  return std::uint64_t{1} << 22 | 1 | element_size << 32 | count << 35;
}

// Replaces the bytes of a text that the message holds with `replacement`
// (same length), so that a text can carry what the builder would refuse.
inline void patch_bytes(std::vector<std::uint8_t>& bytes, std::string_view original, std::string_view replacement) {
  const auto at = std::search(bytes.begin(), bytes.end(), original.begin(), original.end());
  ASSERT_NE(at, bytes.end()) << original;
  std::copy(replacement.begin(), replacement.end(), at);
}

}  // namespace zeb::test
