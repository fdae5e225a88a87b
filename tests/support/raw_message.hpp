// Crafting raw messages with the generated schema views, for inputs that our
// writer never produces (foreign headers, absent pointers, bad text).
#pragma once

#include <cstdint>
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

// Replaces the bytes of a text that the message holds with `replacement`
// (same length), so that a text can carry what the builder would refuse.
inline void patch_bytes(std::vector<std::uint8_t>& bytes, std::string_view original, std::string_view replacement) {
  const auto at = std::search(bytes.begin(), bytes.end(), original.begin(), original.end());
  ASSERT_NE(at, bytes.end()) << original;
  std::copy(replacement.begin(), replacement.end(), at);
}

}  // namespace zeb::test
