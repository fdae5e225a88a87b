// zebpkg profile heatmap: the picture's size, and the colour of cells whose
// kind is known, read back from the PNG with cairo.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "zebpkg/run.hpp"
#include "profile/heatmap/heatmap_layout.hpp"
#include "zebpkg/pictures.hpp"

namespace zp = zeb::package;
using zeb::test::pixel;
using zeb::test::read_png;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;
using zebpkg::empty_cell;
using zebpkg::kind_colours;
using zebpkg::Rgb;

namespace {

Rgb kind(zp::ProfileStepKind kind) { return kind_colours[static_cast<std::size_t>(kind)]; }

// Tile 5: Compute over cycles [0, 1000), then Idle to 2000. Tile 2:
// Exchange over all of it. Tile 9: Synchronization over [500, 1500) only.
zp::ProfileReport chip() {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  const auto sample = [](zp::ProfileStepKind kind, std::uint32_t start, std::uint32_t end) {
    return zp::CycleSample{.step = {.operation = "op", .kind = kind}, .start_cycle = start, .end_cycle = end};
  };
  report.tiles.push_back(
      {.physical_tile = 5,
       .samples = {sample(zp::ProfileStepKind::Compute, 0, 1000), sample(zp::ProfileStepKind::Idle, 1000, 2000)}});
  report.tiles.push_back({.physical_tile = 2, .samples = {sample(zp::ProfileStepKind::Exchange, 0, 2000)}});
  report.tiles.push_back({.physical_tile = 9, .samples = {sample(zp::ProfileStepKind::Synchronization, 500, 1500)}});
  return report;
}

}  // namespace

TEST(ZebpkgHeatmap, CellsTakeTheColourOfTheirDominantKind) {
  ScratchDir dir;
  const auto path = dir.path("chip.zprof");
  ASSERT_TRUE(chip().write_file(path).has_value());
  const auto png = dir.path("chip.png");
  const auto drawn = run_zebpkg({"profile", "heatmap", path, "-o", png, "--width", "200"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.err, "");

  // Rows by tile number: 2, 5, 9; 100 columns to 1000 cycles.
  zeb::test::expect_cells(read_png(png).get(), zebpkg::heatmap_layout(3, 200),
                          {
                              {0, 0, kind(zp::ProfileStepKind::Exchange)},
                              {0, 199, kind(zp::ProfileStepKind::Exchange)},
                              {1, 10, kind(zp::ProfileStepKind::Compute)},
                              {1, 99, kind(zp::ProfileStepKind::Compute)},
                              {1, 100, kind(zp::ProfileStepKind::Idle)},
                              {1, 199, kind(zp::ProfileStepKind::Idle)},
                              {2, 10, empty_cell},
                              {2, 60, kind(zp::ProfileStepKind::Synchronization)},
                              {2, 149, kind(zp::ProfileStepKind::Synchronization)},
                              {2, 150, empty_cell},
                          });

  // A window of cycles and a choice of tiles: tile 5 alone, from cycle 1000 on, is all Idle.
  const auto window = dir.path("window.png");
  ASSERT_EQ(
      run_zebpkg({"profile", "heatmap", path, "-o", window, "--width", "100", "--tiles", "5", "--from-cycle", "1000"})
          .status,
      0);
  const zeb::test::PngSurface cropped = read_png(window);
  const zebpkg::HeatmapLayout one = zebpkg::heatmap_layout(1, 100);
  ASSERT_EQ(cairo_image_surface_get_height(cropped.get()), one.height());
  for (const int column : {0, 50, 99}) {
    EXPECT_TRUE(pixel(cropped.get(), one.cell_x(column), one.cell_y(0)) == kind(zp::ProfileStepKind::Idle)) << column;
  }
}

TEST(ZebpkgHeatmap, SvgAndErrors) {
  ScratchDir dir;
  const auto path = dir.path("chip.zprof");
  ASSERT_TRUE(chip().write_file(path).has_value());
  const auto svg = run_zebpkg({"profile", "heatmap", path, "-o", "-", "--format", "svg", "--width", "300"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  const zebpkg::HeatmapLayout layout = zebpkg::heatmap_layout(3, 300);
  EXPECT_EQ(svg.out.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.out.find(fmt::format("width=\"{}pt\" height=\"{}pt\"", layout.width(), layout.height())),
            std::string::npos)
      << svg.out.substr(0, 400);
  // The output's name chooses the format.
  ASSERT_EQ(run_zebpkg({"profile", "heatmap", path, "-o", dir.path("chip.svg")}).status, 0);
  EXPECT_EQ(zeb::test::read_text(dir.path("chip.svg")).rfind("<?xml", 0), 0u);

  const auto none = run_zebpkg({"profile", "heatmap", path, "-o", dir.path("none.png"), "--tiles", "77"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.err.find("no tile of the report is among --tiles: the heatmap shows none"), std::string::npos);
  const auto narrow = run_zebpkg({"profile", "heatmap", path, "-o", dir.path("x.png"), "--width", "5"});
  EXPECT_EQ(narrow.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir.path("x.png")));
  // Windows far from the run's start, where a tick's step is below a
  // double's precision, and at the axis's very end: drawn, never a hang.
  for (const char* from : {"10000000000000000", "18446744073709551615"}) {
    const auto far = run_zebpkg({"profile", "heatmap", path, "-o", dir.path("far.png"), "--from-cycle", from});
    EXPECT_EQ(far.status, 0) << from << ": " << far.err;
    EXPECT_NE(far.err.find("the heatmap shows none"), std::string::npos) << far.err;
  }
}

// --mark-barriers: the last tile's row is outlined from the median arrival
// to the release, where a line crosses every row; other rows keep their colours.
TEST(ZebpkgHeatmap, MarksEachBarriersLastTile) {
  // Tile 2 is last at the first barrier (1600, the others 1000), tile 0 at the second (3000, the others 2600).
  const zp::ProfileReport report = zeb::test::two_barrier_report();
  ScratchDir dir;
  const auto path = dir.path("bsp.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto png = dir.path("marked.png");
  const auto run = run_zebpkg({"profile", "heatmap", path, "-o", png, "--width", "310", "--mark-barriers"});
  ASSERT_EQ(run.status, 0) << run.err;
  const zeb::test::PngSurface image = read_png(png);
  const zebpkg::HeatmapLayout layout = zebpkg::heatmap_layout(4, 310);
  // 310 columns over 3100 cycles: ten cycles a column.
  const auto at = [&](std::uint32_t tile, int column) {
    return pixel(image.get(), layout.cell_x(column), layout.cell_y(tile) + layout.row_height / 2);
  };
  EXPECT_TRUE(at(2, 130) == zebpkg::late_mark);  // between the median arrival (1000) and the release (1600)
  EXPECT_TRUE(at(1, 130) == kind(zp::ProfileStepKind::Synchronization));
  EXPECT_TRUE(at(1, 160) == zebpkg::release_mark);
  EXPECT_TRUE(at(0, 280) == zebpkg::late_mark);  // the second barrier's last tile
  EXPECT_TRUE(at(3, 280) == kind(zp::ProfileStepKind::Synchronization));
  EXPECT_TRUE(at(2, 50) == kind(zp::ProfileStepKind::Compute));

  // Without barriers the picture is drawn unmarked, with a warning.
  const auto plain = dir.path("plain.zprof");
  zp::ProfileReport unsynchronised = chip();
  unsynchronised.tiles.pop_back();  // tile 9, the one Synchronization step
  ASSERT_TRUE(unsynchronised.write_file(plain).has_value());
  const auto unmarked = run_zebpkg({"profile", "heatmap", plain, "-o", dir.path("plain.png"), "--mark-barriers"});
  EXPECT_EQ(unmarked.status, 0) << unmarked.err;
  EXPECT_NE(unmarked.err.find("no barriers marked"), std::string::npos) << unmarked.err;
}

namespace {

zp::CycleSample step(zp::ProfileStepKind kind, std::uint32_t start, std::uint32_t end) {
  return zp::CycleSample{.step = {.operation = "op", .kind = kind}, .start_cycle = start, .end_cycle = end};
}

// How many of a row's cells have each colour.
std::map<std::tuple<int, int, int>, int> colours_of_row(cairo_surface_t* image, const zebpkg::HeatmapLayout& layout,
                                                        std::size_t row) {
  std::map<std::tuple<int, int, int>, int> seen;
  for (int column = 0; column < layout.columns; ++column) {
    const Rgb c = pixel(image, layout.cell_x(column), layout.cell_y(row) + layout.row_height / 2);
    ++seen[{c.r, c.g, c.b}];
  }
  return seen;
}

int count(const std::map<std::tuple<int, int, int>, int>& seen, Rgb colour) {
  const auto at = seen.find({colour.r, colour.g, colour.b});
  return at == seen.end() ? 0 : at->second;
}

}  // namespace

// A tile that computes 45 cycles in every 100 and synchronizes the rest:
// at every width about 45% of its cells show Compute (a cell's majority
// would show none where a column holds whole periods), and only the two
// kinds' colours show.
TEST(ZebpkgHeatmap, EachKindShowsInProportionToItsCyclesAtEveryWidth) {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  auto& tile = report.tiles.emplace_back(zp::TileProfile{.physical_tile = 0});
  for (std::uint32_t at = 0; at < 100'000; at += 100) {
    tile.samples.push_back(step(zp::ProfileStepKind::Compute, at, at + 45));
    tile.samples.push_back(step(zp::ProfileStepKind::Synchronization, at + 45, at + 100));
  }
  ScratchDir dir;
  const auto path = dir.path("mixed.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  for (const int width : {100, 250, 1000, 1500}) {
    SCOPED_TRACE(width);
    const auto png = dir.path("mixed.png");
    const auto drawn = run_zebpkg({"profile", "heatmap", path, "-o", png, "--width", std::to_string(width)});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const zebpkg::HeatmapLayout layout = zebpkg::heatmap_layout(1, width);
    const zeb::test::PngSurface image = read_png(png);
    const auto seen = colours_of_row(image.get(), layout, 0);
    const int compute = count(seen, kind(zp::ProfileStepKind::Compute));
    EXPECT_NEAR(compute, 0.45 * width, 1.0 + 0.01 * width);
    EXPECT_EQ(compute + count(seen, kind(zp::ProfileStepKind::Synchronization)), width);
  }
}

// 4,100 tiles, three to a row: tile 1000 computes while every other tile
// synchronizes, then all compute. Its row marks it; the others show
// Synchronization, and no row marks the stretch where all compute.
TEST(ZebpkgHeatmap, MarksALoneStragglerInARowOfSeveralTiles) {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  for (std::uint32_t t = 0; t < 4'100; ++t) {
    const zp::ProfileStepKind first = t == 1'000 ? zp::ProfileStepKind::Compute : zp::ProfileStepKind::Synchronization;
    report.tiles.push_back(
        {.physical_tile = t, .samples = {step(first, 0, 1'000), step(zp::ProfileStepKind::Compute, 1'000, 2'000)}});
  }
  ScratchDir dir;
  const auto path = dir.path("straggler.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto png = dir.path("straggler.png");
  const auto drawn = run_zebpkg({"profile", "heatmap", path, "-o", png, "--width", "200"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const zebpkg::HeatmapLayout layout = zebpkg::heatmap_layout(4'100, 200);
  ASSERT_EQ(layout.tiles_per_row, 3U);
  const zeb::test::PngSurface image = read_png(png);
  const std::size_t straggling = 1'000 / 3;
  zeb::test::expect_cells(image.get(), layout,
                          {{straggling, 0, zebpkg::straggler_cell},
                           {straggling, 99, zebpkg::straggler_cell},
                           {straggling, 100, kind(zp::ProfileStepKind::Compute)},
                           {straggling - 1, 50, kind(zp::ProfileStepKind::Synchronization)},
                           {straggling + 1, 50, kind(zp::ProfileStepKind::Synchronization)},
                           {0, 150, kind(zp::ProfileStepKind::Compute)}});
}

// 1,250 barriers across 1,200 columns: the releases are thinned and drawn
// light, so that the picture stays readable (a line at each would blacken
// nearly every column).
TEST(ZebpkgHeatmap, ThinsTheMarksOfDenseBarriers) {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  for (std::uint32_t t = 0; t < 8; ++t) {
    auto& tile = report.tiles.emplace_back(zp::TileProfile{.physical_tile = t});
    for (std::uint32_t b = 0; b < 1'250; ++b) {
      const std::uint32_t at = b * 200, arrival = at + (t == b % 8 ? 150 : 100);
      tile.samples.push_back(step(zp::ProfileStepKind::Compute, at, arrival));
      tile.samples.push_back(step(zp::ProfileStepKind::Synchronization, arrival, at + 200));
    }
  }
  ScratchDir dir;
  const auto path = dir.path("dense.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto png = dir.path("dense.png");
  const auto drawn = run_zebpkg({"profile", "heatmap", path, "-o", png, "--mark-barriers"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const zebpkg::HeatmapLayout layout = zebpkg::heatmap_layout(8, 1200);
  const zeb::test::PngSurface image = read_png(png);
  int black = 0, light = 0;
  for (std::size_t row = 0; row < layout.rows; ++row) {
    const auto seen = colours_of_row(image.get(), layout, row);
    black += count(seen, zebpkg::release_mark);
    light += count(seen, zebpkg::dense_release_mark);
  }
  EXPECT_EQ(black, 0);
  EXPECT_GT(light, 0);
  EXPECT_LT(light, static_cast<int>(layout.rows) * layout.columns / 4);
}

// Every thread count draws the same bytes, PNG and SVG, rows of one tile and of several.
TEST(ZebpkgHeatmap, EveryThreadCountDrawsTheSameBytes) {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  for (std::uint32_t t = 0; t < 2'300; ++t) {
    auto& tile = report.tiles.emplace_back(zp::TileProfile{.physical_tile = (t * 7) % 2'300});
    std::uint32_t at = t % 11;
    for (std::uint32_t s = 0; s < 12; ++s) {
      const std::uint32_t cycles = 40 + (t * 13 + s * 29) % 300;
      tile.samples.push_back(step(static_cast<zp::ProfileStepKind>((t + s) % 4), at, at + cycles));
      at += cycles;
    }
  }
  ScratchDir dir;
  const auto path = dir.path("many.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--format", "png"},
                                                  std::vector<std::string>{"--format", "svg", "--tiles", "0-2047"}}) {
    std::string expected;
    for (const std::string threads : {"1", "2", "8"}) {
      std::vector<std::string> args{"--threads=" + threads, "profile", "heatmap", path, "-o", "-", "--width", "300"};
      args.insert(args.end(), options.begin(), options.end());
      const auto drawn = run_zebpkg(args);
      ASSERT_EQ(drawn.status, 0) << drawn.err;
      if (threads == "1") {
        expected = drawn.out;
        EXPECT_GT(expected.size(), 1'000U);
      } else {
        EXPECT_TRUE(drawn.out == expected) << options[1] << " on " << threads << " threads";
      }
    }
  }
}
