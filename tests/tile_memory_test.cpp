// What fills each tile's window: every byte under one label, the labels
// adding up to the window, on packages whose answers are known by
// construction.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <numeric>
#include <vector>

#include <zeb/package.hpp>

#include "support/builders.hpp"

namespace zp = zeb::package;
using zeb::test::package_bytes;
using zp::MemoryLabel;

namespace {

constexpr std::uint32_t w = zp::format::tile_memory_base;
constexpr std::uint64_t window = zp::format::tile_memory_size;

struct Opened {
  std::vector<std::uint8_t> bytes;
  zp::ApplicationView view;
};
Opened open(const zp::Application& app) {
  std::vector<std::uint8_t> bytes = package_bytes(app);
  auto view = zp::ApplicationView::open(bytes);
  EXPECT_TRUE(view.has_value()) << view.error();
  return {std::move(bytes), std::move(*view)};
}

const zp::TileMemory& tile(const zp::PackageMemory& m, std::uint32_t physical) {
  for (const zp::TileMemory& t : m.tiles) {
    if (t.physical_tile == physical) return t;
  }
  ADD_FAILURE() << "no tile " << physical;
  return m.tiles.front();
}

std::array<std::uint64_t, zp::memory_labels> labels(std::uint64_t code, std::uint64_t data, std::uint64_t zero,
                                                    std::uint64_t slice) {
  return {code, data, zero, slice, window - code - data - zero - slice};
}

}  // namespace

TEST(TileMemory, EachByteUnderOneLabel) {
  const Opened package = open(zeb::test::known_memory_application());
  const zp::PackageMemory m = zp::package_memory(package.view);
  ASSERT_EQ(m.tiles.size(), 3u);
  struct Case {
    std::uint32_t tile;
    std::array<std::uint64_t, zp::memory_labels> labelled;
    std::uint64_t gap;
    std::uint32_t gap_at;
    MemoryLabel biggest;
  };
  const Case cases[] = {
      // One weight's slices fill the window, in no segment.
      {1, labels(0, 0, 0, window), 0, 0, MemoryLabel::slice},
      // Code and data interleaved with gaps of 0x800, 0x3000 and 0x2000.
      {2, labels(0x1800, 0x400, 0xc00 + window - 0x8000, 0), 0x3000, w + 0x2800, MemoryLabel::zero_filled},
      // The slice over the data segment's second half counts once, as the slice.
      {3, labels(0, 0x1000, 0, 0x2000), window - 0x3000, w + 0x3000, MemoryLabel::slice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tile);
    const zp::TileMemory& t = tile(m, c.tile);
    EXPECT_EQ(t.labelled, c.labelled);
    EXPECT_EQ(t.largest_free_gap, c.gap);
    if (c.gap != 0) {
      EXPECT_EQ(t.largest_free_at, c.gap_at);
    }
    EXPECT_EQ(t.biggest.label, c.biggest);
    EXPECT_EQ(t.used_bytes(), window - c.labelled.back());
    std::uint64_t parts = 0;
    for (const zp::MemoryPart& p : m.parts_of(t)) parts += p.bytes;
    EXPECT_EQ(parts, window);
  }
  // Fullest first; the package's labels are the tiles' together.
  EXPECT_EQ(m.tiles[0].physical_tile, 1u);
  EXPECT_EQ(m.window_bytes, 3 * window);
  EXPECT_EQ(std::accumulate(m.labelled.begin(), m.labelled.end(), std::uint64_t{0}), m.window_bytes);
  EXPECT_EQ(m.bytes(MemoryLabel::slice), window + 0x2000);
  ASSERT_EQ(m.bindings.size(), 2u);
  EXPECT_EQ(m.bindings[0].name, "w");
  EXPECT_EQ(m.bindings[0].kind, zp::BindingKind::weight);
  EXPECT_EQ(m.bindings[1].bytes, 0x2000u);
}

// The pieces of a tile cover its window in address order, neighbours
// differing, and are what the parts sum.
TEST(TileMemory, PiecesCoverTheWindowInOrder) {
  const Opened package = open(zeb::test::known_memory_application());
  const zp::TileMemoryLayout layout(package.view);
  std::vector<zp::MemoryPiece> pieces;
  layout.pieces(package.view.tiles()[2], pieces);  // tile 3
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].begin, w);
  EXPECT_EQ(pieces[0].end, w + 0x1000);
  EXPECT_EQ(pieces[0].label, MemoryLabel::data);
  EXPECT_EQ(pieces[1].label, MemoryLabel::slice);
  EXPECT_EQ(pieces[1].end, w + 0x3000);
  EXPECT_EQ(pieces[2].label, MemoryLabel::free);
  EXPECT_EQ(pieces[2].end, w + window);

  layout.pieces(package.view.tiles()[1], pieces);  // tile 2
  const MemoryLabel expected[] = {MemoryLabel::code, MemoryLabel::free, MemoryLabel::data, MemoryLabel::zero_filled,
                                  MemoryLabel::free, MemoryLabel::code, MemoryLabel::free, MemoryLabel::zero_filled};
  ASSERT_EQ(pieces.size(), std::size(expected));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pieces[i].label, expected[i]);
    EXPECT_EQ(pieces[i].begin, i == 0 ? w : pieces[i - 1].end);
  }
  EXPECT_EQ(pieces[3].owner, 1u);  // the second segment's zero fill
}

// Where two bindings' slices overlap, the larger binding's label wins, and
// each binding's own bytes still count its whole slices.
TEST(TileMemory, TheLargerBindingWinsAnOverlap) {
  zp::Application app;
  app.tiles.push_back({.physical_tile = 0, .segments = {{.address = w, .memory_size = 0x100, .flags = 1}}});
  app.inputs.push_back({.name = "small", .slices = {{.tile = 0, .tile_address = w + 0x800, .size = 0x400}}});
  app.outputs.push_back({.name = "large", .slices = {{.tile = 0, .tile_address = w, .size = 0x1000}}});
  const Opened package = open(app);
  const zp::PackageMemory m = zp::package_memory(package.view);
  ASSERT_EQ(m.bindings.size(), 2u);
  EXPECT_EQ(m.bindings[0].name, "large");
  EXPECT_EQ(m.bindings[1].bytes, 0x400u);
  EXPECT_EQ(m.tiles[0].labelled, labels(0, 0, 0, 0x1000));
  const auto parts = m.parts_of(m.tiles[0]);
  ASSERT_EQ(parts.size(), 2u);  // the large binding's, and free
  EXPECT_EQ(parts[0].owner, 0u);
  EXPECT_EQ(parts[0].bytes, 0x1000u);
}

// Only the structure is read: with every page that holds nothing but
// segment data made unreadable, the labelling still runs (a read of the
// data would fault) and counts the data.
TEST(TileMemory, ReadsNoSegmentData) {
  constexpr std::uint32_t tiles = 8, data_bytes = 64 * 1024;
  zp::Application app;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    app.tiles.push_back(
        {.physical_tile = t,
         .segments = {
             {.address = w, .memory_size = data_bytes, .data = std::vector<std::uint8_t>(data_bytes, 1), .flags = 6}}});
  }
  const std::vector<std::uint8_t> bytes = package_bytes(app);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  std::memcpy(mapped, bytes.data(), bytes.size());
  const std::span<const std::uint8_t> copy(static_cast<const std::uint8_t*>(mapped), bytes.size());
  {
    const auto view = zp::ApplicationView::open(copy);
    ASSERT_TRUE(view.has_value()) << view.error();
    std::uint64_t hidden = 0;
    for (const zp::TileRef& tile : view->tiles()) {
      for (const zp::SegmentRef& s : tile.segments) {
        const auto begin = (reinterpret_cast<std::uintptr_t>(s.data.data()) + page - 1) / page * page;
        const auto end = (reinterpret_cast<std::uintptr_t>(s.data.data()) + s.data.size()) / page * page;
        ASSERT_LT(begin, end);
        ASSERT_EQ(::mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_NONE), 0);
        hidden += end - begin;
      }
    }
    EXPECT_GT(hidden, std::uint64_t{tiles} * data_bytes * 9 / 10);
    const zp::PackageMemory m = zp::package_memory(*view);
    EXPECT_EQ(m.bytes(MemoryLabel::data), std::uint64_t{tiles} * data_bytes);
  }
  ::munmap(mapped, bytes.size());
}
