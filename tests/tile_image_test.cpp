// Tile images: layout, zero fill, load base, refusals and the TRACE event.
#include <gtest/gtest.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "support/builders.hpp"
#include "support/log_capture.hpp"

namespace zp = zeb::package;
using zeb::test::invalid_message;

namespace {

// Replaces the segments of the sample's first tile and leaves the rest as it is. Nothing is
// validated here, so cases may pass segments that break the rules.
zp::Application tile_with(std::vector<zp::Segment> segments) {
  zp::Application app = zp::sample();
  app.tiles[0].segments = std::move(segments);
  return app;
}

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value) {
  return std::vector<std::uint8_t>(count, value);
}

}  // namespace

TEST(TileImage, Layouts) {
  struct Case {
    const char* name;
    std::vector<zp::Segment> segments;
    std::uint32_t load_base;
    std::vector<std::uint8_t> image;
  };
  // The second segment starts 0x10 bytes after the first and is 4 long, so the image has 16 + 4 =
  // 20 bytes, with zeros from 4 to 15.
  std::vector<std::uint8_t> gap(20, 0);
  std::fill_n(gap.begin(), 4, 1);
  std::fill_n(gap.begin() + 16, 4, 2);
  // The empty segment at 0x4c000 moves the base down by 0x100, so the four bytes at 0x4c100 land
  // at offset 0x100 and the image ends at 0x104.
  std::vector<std::uint8_t> lowered(0x104, 0);
  std::fill_n(lowered.begin() + 0x100, 4, 7);
  // The segment's size sets the length: 4 data bytes are followed by 28 zeros.
  std::vector<std::uint8_t> tail(0x20, 0);
  std::fill_n(tail.begin(), 4, 9);
  // An image reaches from the lowest segment address to the highest segment end. With just one
  // empty segment these coincide, which gives an empty image that still has a load base.
  const std::vector<Case> cases = {
      {"sample", zp::sample().tiles[0].segments, 0x4c000, {1, 2, 3, 4, 0, 0, 0, 0}},
      {"gap zero-filled", {{0x4c000, 4, bytes(4, 1), 0}, {0x4c010, 4, bytes(4, 2), 0}}, 0x4c000, gap},
      {"list order does not matter", {{0x4c010, 4, bytes(4, 2), 0}, {0x4c000, 4, bytes(4, 1), 0}}, 0x4c000, gap},
      {"zero-size segment lowers the base", {{0x4c100, 4, bytes(4, 7), 0}, {0x4c000, 0, {}, 0}}, 0x4c000, lowered},
      {"data shorter than segment", {{0x4d000, 0x20, bytes(4, 9), 0}}, 0x4d000, tail},
      {"only a zero-size segment", {{0x4c000, 0, {}, 0}}, 0x4c000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zp::Application app = tile_with(c.segments);
    const auto image = app.tile_image(0);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(*image, c.image);
    const auto base = zp::tile_load_base(app, 0);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, c.load_base);
  }
}

TEST(TileImage, FirstTileWithTheNumberIsUsed) {
  zp::Application app = zp::sample();
  // Both tiles now carry the same number, but the second one's data begins with 9. Reading 1 below
  // shows that the first was used.
  app.tiles.push_back(app.tiles[0]);
  app.tiles[1].segments[0].data = {9};
  const auto image = app.tile_image(0);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ((*image)[0], 1);
}

TEST(TileImage, Refusals) {
  zeb::test::LogCapture log;
  zp::Application app = zp::sample();
  // Tile 4 exists but has no segments, which must be refused differently from tile 7, which is not
  // in the list.
  app.tiles.push_back({.physical_tile = 4});
  struct Case {
    const char* name;
    zp::Application app;
    std::uint32_t tile;
    const char* expected;
  };
  // In the overflow case 0xfffffff0 + 0x10 is 0x100000000, one more than 32 bits can hold. The
  // valid segment beside it does not rescue the tile.
  const std::vector<Case> cases = {
      {"unknown tile", app, 7, "unknown tile 7"},
      {"tile without segments", app, 4, "tile has no loadable segments"},
      {"data longer than its segment", tile_with({{0x4c000, 4, bytes(5, 1), 0}}), 0, "invalid segment on tile 0"},
      {"address + size past 32 bits", tile_with({{0x4c000, 4, {}, 0}, {0xfffffff0, 0x10, {}, 0}}), 0,
       "segment address overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = c.app.tile_image(c.tile);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(invalid_message(image.error()), c.expected);
  }
  // The trace event belongs to successful images; a refusal leaves the log empty.
  EXPECT_TRUE(log.events().empty());
}

// Unvalidated but well-formed tiles get their image: segments outside the
// window, overlapping ones (the later one wins).
TEST(TileImage, UnvalidatedTilesStayInsideTheImage) {
  // The segments cover 0x100 to 0x104 and 0x102 to 0x106, so the image has 6 bytes. Offsets 2 and
  // 3 belong to both and keep the later segment's 2.
  const zp::Application app = tile_with({{0x100, 4, bytes(4, 1), 0}, {0x102, 4, bytes(4, 2), 0}});
  const auto image = app.tile_image(0);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(*image, (std::vector<std::uint8_t>{1, 1, 2, 2, 2, 2}));
}

TEST(TileImage, TraceEvent) {
  zeb::test::LogCapture log;
  ASSERT_TRUE(tile_with({{0x4d000, 0x20, bytes(4, 9), 0}}).tile_image(0).has_value());
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, spdlog::level::trace);
  // The base is logged in hex and the size in decimal: 32 is the full 0x20 of the segment, not its
  // 4 data bytes.
  EXPECT_EQ(events[0].text, "reconstructing tile image physical_tile=0 load_base=0x4d000 image_bytes=32");
}
