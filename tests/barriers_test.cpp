// Matching tiles' Synchronization steps into barriers: by order where every
// tile passes as many, by epoch where they differ, never by guess.
#include <new>
#include <stdexcept>
#include <system_error>
#include <variant>

#include <gtest/gtest.h>

#include <zeb/package.hpp>

namespace zp = zeb::package;

namespace {

using Epochs = std::vector<std::vector<std::uint32_t>>;  // each tile's steps' epochs

// Builds the input from a table of epochs: row t stands for tile number 100 + t and passes as many
// steps as the row has entries. The numbers start at 100 so that a tile's number cannot be
// mistaken for its index.
zp::Result<zp::BarrierMatching> match(const Epochs& epochs, int* asked = nullptr) {
  std::vector<zp::TileSynchronizations> tiles;
  for (std::uint32_t t = 0; t < epochs.size(); ++t) tiles.push_back({100 + t, epochs[t].size()});
  // The callback gets the tile's index in the list, not its number, and looks the epoch up
  // unchecked, so it relies on being asked only for steps within the counts given above.
  return zp::match_barriers(tiles, [&](std::size_t tile, std::uint32_t step) {
    if (asked) ++*asked;
    return epochs[tile][step];
  });
}

// Each barrier's members as (tile, step) pairs.
std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> members(const zp::BarrierMatching& matching) {
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> out;
  for (const auto& barrier : matching.by_epoch) {
    // The reference stays good while the row is filled, since the outer vector grows again only at
    // the next barrier.
    auto& row = out.emplace_back();
    for (const zp::BarrierMember& m : barrier) row.emplace_back(m.tile, m.step);
  }
  return out;
}

}  // namespace

TEST(BarrierMatching, ByOrderWhereEveryTilePassesAsMany) {
  int asked = 0;
  const auto matching = match({{5, 5, 5}, {1, 2, 3}}, &asked);  // epochs that disagree do not matter
  ASSERT_TRUE(matching.has_value()) << matching.error();
  EXPECT_FALSE(matching->matched_by_epoch());
  EXPECT_EQ(matching->size(), 3u);
  EXPECT_EQ(asked, 0) << "epochs are read only where the counts differ";
  // No tiles at all is a success with no barriers, not an error.
  const auto none = match({});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->size(), 0u);
}

TEST(BarrierMatching, ByEpochWhereCountsDiffer) {
  // Tile 1 skips epoch 2 and tile 2 passes none: barriers in epoch order.
  const auto matching = match({{1, 2, 3}, {1, 3}, {}});
  ASSERT_TRUE(matching.has_value()) << matching.error();
  ASSERT_TRUE(matching->matched_by_epoch());
  using Members = std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>;
  // Epoch 1 joins step 0 of tiles 0 and 1, epoch 2 has tile 0 alone, and epoch 3 joins tile 0's
  // step 2 with tile 1's step 1. Members hold tile indexes, not 100 and 101.
  EXPECT_EQ(members(*matching), (Members{{{0, 0}, {1, 0}}, {{0, 1}}, {{0, 2}, {1, 1}}}));
}

TEST(BarrierMatching, RefusedWhereEpochsDoNotRise) {
  // The third row makes the counts differ, and its repeated 3 breaks the rise: equal epochs are
  // refused as well as falling ones.
  const auto matching = match({{1, 2, 3}, {1, 2, 3}, {1, 3, 3, 4}, {7, 8, 9}});
  ASSERT_FALSE(matching.has_value());
  EXPECT_EQ(matching.error().message(),
            "tiles pass different numbers of barriers (3 tiles pass 3 (tile 100, ...); tile 102 passes 4), and tile "
            "102's Synchronization steps do not have rising epochs (3 after 3), so the barriers cannot be matched");
}

// No exception leaves the library: what the epoch callback throws fails the
// matching, naming the tile and step it was asked for.
TEST(BarrierMatching, WhatTheEpochCallbackThrowsIsAnError) {
  struct NotAnException {};
  const struct {
    const char* name;
    void (*raise)();
    std::string message;
  } cases[] = {
      {"an exception", [] { throw std::runtime_error("no such step"); },
       "the epoch of tile 101's Synchronization step 1 could not be read: no such step"},
      {"not an exception", [] { throw NotAnException{}; },
       "the epoch of tile 101's Synchronization step 1 could not be read: it threw an object that is not an "
       "exception"},
      {"out of memory", [] { throw std::bad_alloc(); }, ""},
  };
  // The counts must differ, 1 against 2, or the tiles would be matched by order and the callback
  // would not run.
  const std::vector<zp::TileSynchronizations> tiles = {{100, 1}, {101, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    const auto matching = zp::match_barriers(tiles, [&](std::size_t tile, std::uint32_t step) -> std::uint32_t {
      ++asked;
      // Index 1 is the tile numbered 101, which is the number the messages give.
      if (tile == 1 && step == 1) c.raise();
      return step;
    });
    ASSERT_FALSE(matching.has_value());
    // One step of the first tile and two of the second make three calls, the third of which
    // throws.
    EXPECT_EQ(asked, 3) << "nothing is asked after the throw";
    if (c.message.empty()) {
      const auto* io = std::get_if<zp::PackageError::Io>(&matching.error().value);
      ASSERT_NE(io, nullptr) << matching.error();
      EXPECT_EQ(io->code, std::errc::not_enough_memory) << io->code.message();
    } else {
      ASSERT_TRUE(std::holds_alternative<zp::PackageError::Invalid>(matching.error().value)) << matching.error();
      EXPECT_EQ(matching.error().message(), c.message);
    }
  }
}
