// zebpkg info --memory-map: the picture's size, and the colour of cells
// whose contents are known, read back from the PNG.
#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "package/memory_map.hpp"
#include "zebpkg/pictures.hpp"
#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using zeb::test::read_png;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

constexpr std::uint32_t base = zp::format::tile_memory_base;

// Tile 2: code over its first 0x1000 bytes, data over the next 0x2000, with
// a weight's slice over 0x800 of that data. Tile 7: nothing. Tile 40: a
// segment of 8 bytes at 0x10000 into the window. Listed out of order.
zp::Application memory() {
  zp::Application app;
  app.tiles.push_back({.physical_tile = 40, .segments = {{.address = base + 0x10000, .memory_size = 8, .flags = 6}}});
  app.tiles.push_back({.physical_tile = 2,
                       .segments = {{.address = base, .memory_size = 0x1000, .data = {1, 2, 3}, .flags = 5},
                                    {.address = base + 0x1000, .memory_size = 0x2000, .flags = 6}}});
  app.tiles.push_back({.physical_tile = 7});
  app.weights.push_back({.name = "w", .slices = {{.tile = 2, .tile_address = base + 0x2000, .size = 0x800}}});
  return app;
}

}  // namespace

TEST(ZebpkgMemoryMap, CellsShowWhatTheirBytesHold) {
  ScratchDir dir;
  const auto path = dir.path("app.zpkg");
  ASSERT_TRUE(memory().write_file(path).has_value());
  const auto png = dir.path("map.PNG");
  const auto drawn = run_zebpkg({"info", "--memory-map", path, "-o", png});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.err, "");

  // Rows by tile number: 2, 7, 40; 512 bytes a column. One binding, code, data and free in the legend.
  zeb::test::expect_cells(read_png(png).get(), zebpkg::memory_map_layout(3, 4),
                          {
                              {0, 0, zebpkg::code_colour},
                              {0, 7, zebpkg::code_colour},
                              {0, 8, zebpkg::data_colour},
                              {0, 15, zebpkg::data_colour},
                              {0, 16, zebpkg::binding_colours[0]},
                              {0, 19, zebpkg::binding_colours[0]},
                              {0, 20, zebpkg::data_colour},
                              {0, 23, zebpkg::data_colour},
                              {0, 24, zebpkg::free_colour},
                              {0, zebpkg::memory_map_columns - 1, zebpkg::free_colour},
                              {1, 0, zebpkg::free_colour},
                              {1, 300, zebpkg::free_colour},
                              {2, 127, zebpkg::free_colour},
                              {2, 128, zebpkg::data_colour},  // 8 bytes of 512 still show
                              {2, 129, zebpkg::free_colour},
                          });
}

// Past max_rows, several tiles share a row and a byte used by any of them shows.
TEST(ZebpkgMemoryMap, ManyTilesShareRows) {
  zp::Application app;
  for (std::uint32_t t = 0; t < 5000; ++t) {
    zp::TileImage tile{.physical_tile = t};
    if (t % 3 == 2) tile.segments.push_back({.address = base + 0x400 * (t % 7), .memory_size = 0x100, .flags = 1});
    app.tiles.push_back(std::move(tile));
  }
  ScratchDir dir;
  const auto path = dir.path("many.zpkg");
  ASSERT_TRUE(app.write_file(path).has_value());
  const auto png = dir.path("many.png");
  const auto drawn = run_zebpkg({"info", "--memory-map", path, "-o", png});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const zebpkg::TileRowsLayout layout = zebpkg::memory_map_layout(5000, 3);
  ASSERT_EQ(layout.tiles_per_row, 3u);
  // Row 0 holds tiles 0, 1 and 2: tile 2's segment at 0x800 (column 4). Row 1 holds tiles 3, 4 and 5:
  // tile 5's at 0x1400 (column 10).
  zeb::test::expect_cells(read_png(png).get(), layout,
                          {{0, 4, zebpkg::code_colour}, {0, 5, zebpkg::free_colour}, {1, 10, zebpkg::code_colour}});
}

TEST(ZebpkgMemoryMap, SvgAndUsageErrors) {
  ScratchDir dir;
  const auto path = dir.path("app.zpkg");
  ASSERT_TRUE(memory().write_file(path).has_value());
  const auto svg = run_zebpkg({"info", "--memory-map", path, "-o", dir.path("map.svg")});
  ASSERT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(zeb::test::read_text(dir.path("map.svg")).rfind("<?xml", 0), 0u);
  const auto piped = run_zebpkg({"info", "--memory-map", path});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  const struct {
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {{"info", "--memory-map", path, "--json", "-o", dir.path("x.png")}, "--memory-map draws a picture"},
      {{"info", "--memory-map", path, "-o", dir.path("x.jpg")}, "cannot write a '.jpg' file"},
      {{"info", "--memory-map", "--sizes", path, "-o", dir.path("x.png")}, "excludes"},
  };
  for (const auto& r : refused) {
    const auto run = run_zebpkg(r.args);
    EXPECT_EQ(run.status, 2) << r.says;
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("x.png")));
  // A report is not a package.
  const auto report = dir.path("run.zprof");
  ASSERT_TRUE(zp::sample_report().write_file(report).has_value());
  const auto wrong = run_zebpkg({"info", "--memory-map", report, "-o", dir.path("x.png")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("a profile report, not an application package"), std::string::npos) << wrong.err;
}
