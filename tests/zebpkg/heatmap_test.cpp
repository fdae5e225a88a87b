// zebpkg profile heatmap: the picture's size, and the colour of cells whose
// kind is known, read back from the PNG with cairo.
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
