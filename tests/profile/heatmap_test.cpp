// The heatmap's cells: the exact cycles of each kind in each cell, on the
// run's axis, for rows of one tile and of several.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/profile/walk.hpp>
#include <zeb/profile/heatmap.hpp>

#include "support/builders.hpp"

namespace zeb::profile {
namespace {

namespace zp = zeb::package;
using K = zp::ProfileStepKind;

zp::CycleSample step(K kind, std::uint32_t start, std::uint32_t end) {
  return {.step = {.operation = "op", .kind = kind, .kernel = "k"}, .start_cycle = start, .end_cycle = end};
}

// Takes a report the whole way to its cells: written to bytes, opened as a view, placed on a
// timeline, then cut into cells. The first step that fails returns its error. The bytes, view and
// timeline end with this call, so the cells must not refer to them.
zp::Result<HeatmapCells> cells_of(const zp::ProfileReport& report, const HeatmapShape& shape,
                                  const Selection& selection = {}, unsigned threads = 1) {
  const std::vector<std::uint8_t> bytes = test::report_bytes(report);
  auto view = zp::ProfileReportView::open(bytes);
  if (!view) return std::unexpected(view.error());
  auto timeline = Timeline::of(*view);
  if (!timeline) return std::unexpected(timeline.error());
  return heatmap_cells(*view, *timeline, shape, {.threads = threads, .selection = selection});
}

// The arguments stand in the order of KindCycles' own entries, which are filled by position.
// Swapping two would still compile and put cycles under the wrong kind.
KindCycles kinds(std::uint64_t exchange, std::uint64_t compute, std::uint64_t sync, std::uint64_t idle) {
  return {exchange, compute, sync, idle};
}

// One cell with its expected values. row counts the heatmap's rows and is not a tile number.
// busiest is the most Exchange and Compute cycles that one tile of the row has in the cell;
// Synchronization and Idle do not count as busy.
struct KnownCell {
  std::size_t row, column;
  KindCycles cycles;
  std::uint64_t busiest;
};

// A report, how to cut it, and what must come out. Empty rows leave the row list unchecked, and
// cells names just the cells worth stating, since the test also checks the sum over all of them.
struct CellCase {
  std::string name = {};
  zp::ProfileReport report = {};
  HeatmapShape shape = {};
  Selection selection = {};
  std::uint64_t from = 0, to = 0;                                  // the window the cells cover
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows = {};  // first tile, tiles
  std::vector<KnownCell> cells = {};
};

// The list is taken by value so that its samples can be moved out. The tiles keep the order given,
// which lets a case put them out of number order.
zp::ProfileReport tiles_of(std::vector<std::pair<std::uint32_t, std::vector<zp::CycleSample>>> tiles) {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  for (auto& [number, samples] : tiles)
    report.tiles.push_back({.physical_tile = number, .samples = std::move(samples)});
  return report;
}

// The least obvious expected values come from how columns are bounded. For 3 cycles over 5
// columns, column * 3 / 5 rounded down gives the bounds 0, 0, 1, 1, 2, 3: columns 0 and 2 start
// and end on the same cycle and stay empty, while 1, 3 and 4 hold one cycle each.
std::vector<CellCase> cases() {
  // In the first case the shape's to of 400 lies past the run's end at 350. The columns are 100
  // cycles wide all the same, so the last holds 50 cycles of Compute and nothing for the rest.
  std::vector<CellCase> all;
  // Cycles count from the run's start: the tile's idle start is cycle 0.
  all.push_back({.name = "a sample spanning columns adds its overlap with each",
                 .report = tiles_of({{0, {step(K::Idle, 1'000, 1'100), step(K::Compute, 1'100, 1'350)}}}),
                 .shape = {.columns = 4, .to = 400},
                 .from = 0,
                 .to = 400,
                 .rows = {{0, 1}},
                 .cells = {{0, 0, kinds(0, 0, 0, 100), 0},
                           {0, 1, kinds(0, 100, 0, 0), 100},
                           {0, 2, kinds(0, 100, 0, 0), 100},
                           {0, 3, kinds(0, 50, 0, 0), 50}}});
  // Two columns of 100 cycles: the first has 30 + 70 busy cycles, so its busiest is 100. The
  // second has 45 waiting and 55 idle, so its busiest is 0 although the cell is full.
  all.push_back({.name = "kinds sharing a cell each keep their cycles",
                 .report = tiles_of({{0,
                                      {step(K::Exchange, 0, 30), step(K::Compute, 30, 100),
                                       step(K::Synchronization, 100, 145), step(K::Idle, 145, 200)}}}),
                 .shape = {.columns = 2},
                 .from = 0,
                 .to = 200,
                 .rows = {{0, 1}},
                 .cells = {{0, 0, kinds(30, 70, 0, 0), 100}, {0, 1, kinds(0, 0, 45, 55), 0}}});
  // Tiles 3 and 5 share the first row (by number, whatever the report's order), 7 is alone.
  all.push_back({.name = "rows of several tiles add their tiles' cycles",
                 .report = tiles_of({{7, {step(K::Idle, 0, 100)}},
                                     {3, {step(K::Compute, 0, 60), step(K::Exchange, 60, 100)}},
                                     {5, {step(K::Compute, 0, 100)}}}),
                 .shape = {.columns = 1, .tiles_per_row = 2},
                 .from = 0,
                 .to = 100,
                 .rows = {{3, 2}, {7, 1}},
                 .cells = {{0, 0, kinds(40, 160, 0, 0), 100}, {1, 0, kinds(0, 0, 0, 100), 0}}});
  // Three tiles of a row wait while one computes: the row's sums are mostly
  // Synchronization, and the busiest tile says one was busy all along.
  all.push_back({.name = "a lone straggler in a row of four",
                 .report = tiles_of({{0, {step(K::Synchronization, 0, 100), step(K::Compute, 100, 200)}},
                                     {1, {step(K::Synchronization, 0, 100), step(K::Compute, 100, 200)}},
                                     {2, {step(K::Compute, 0, 200)}},
                                     {3, {step(K::Synchronization, 0, 100), step(K::Compute, 100, 200)}}}),
                 .shape = {.columns = 2, .tiles_per_row = 4},
                 .from = 0,
                 .to = 200,
                 .rows = {{0, 4}},
                 .cells = {{0, 0, kinds(0, 100, 300, 0), 100}, {0, 1, kinds(0, 400, 0, 0), 100}}});
  // 3 cycles over 5 columns: columns narrower than a cycle hold none, and
  // the others one each, so the cells still add up to the window.
  all.push_back({.name = "columns narrower than a cycle",
                 .report = tiles_of({{0, {step(K::Compute, 0, 3)}}}),
                 .shape = {.columns = 5},
                 .from = 0,
                 .to = 3,
                 .rows = {{0, 1}},
                 .cells = {{0, 0, kinds(0, 0, 0, 0), 0},
                           {0, 1, kinds(0, 1, 0, 0), 1},
                           {0, 2, kinds(0, 0, 0, 0), 0},
                           {0, 3, kinds(0, 1, 0, 0), 1},
                           {0, 4, kinds(0, 1, 0, 0), 1}}});
  // Tile 3 starts past the counter's wrap, 6,000 cycles after the others:
  // on the run's axis, not 2^32 cycles on. 1,000 cycles a column.
  all.push_back({.name = "positions on the run's axis across the counter's wrap",
                 .report = test::wrapping_report(),
                 .shape = {.columns = 54},
                 .from = 0,
                 .to = 54'000,
                 .rows = {},
                 .cells = {{3, 5, kinds(0, 0, 0, 0), 0},
                           {3, 6, kinds(0, 1'000, 0, 0), 1'000},
                           {3, 45, kinds(0, 1'000, 0, 0), 1'000},
                           {3, 46, kinds(0, 0, 1'000, 0), 0},
                           {0, 39, kinds(0, 1'000, 0, 0), 1'000},
                           {0, 40, kinds(0, 0, 1'000, 0), 0},
                           {15, 53, kinds(0, 0, 1'000, 0), 0}}});
  // --from-cycle 1500 --to-cycle 1800 of the two barriers: tile 2 arrives
  // at 1600, the others wait from 1000; all compute from 1700.
  all.push_back({.name = "a window of cycles and a choice of tiles",
                 .report = test::two_barrier_report(),
                 .shape = {.columns = 3},
                 .selection = {.tiles = {{1, 2}}, .from = 1'500, .to = 1'800},
                 .from = 1'500,
                 .to = 1'800,
                 .rows = {{1, 1}, {2, 1}},
                 .cells = {{0, 0, kinds(0, 0, 100, 0), 0},
                           {0, 2, kinds(0, 100, 0, 0), 100},
                           {1, 0, kinds(0, 100, 0, 0), 100},
                           {1, 1, kinds(0, 0, 100, 0), 0}}});
  return all;
}

TEST(HeatmapCellsTest, HoldTheExactCyclesOfEachKindInEachCell) {
  for (const CellCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Runs on the helper's default of one thread; AreTheSameOnEveryThreadCount compares the other
    // counts with that.
    const auto cells = cells_of(c.report, c.shape, c.selection);
    ASSERT_TRUE(cells) << cells.error();
    EXPECT_EQ(cells->from, c.from);
    EXPECT_EQ(cells->to, c.to);
    // The column after the last one starts where the window ends, so the bounds close it exactly,
    // whatever the rounding between them.
    EXPECT_EQ(cells->column_start(c.shape.columns), c.to);
    if (!c.rows.empty()) {
      ASSERT_EQ(cells->rows.size(), c.rows.size());
      for (std::size_t r = 0; r < c.rows.size(); ++r) {
        EXPECT_EQ(cells->rows[r].first_tile, c.rows[r].first) << r;
        EXPECT_EQ(cells->rows[r].tiles, c.rows[r].second) << r;
      }
    }
    // With several tiles in a row, cycles are summed but busiest is a maximum: tiles 3 and 5 are
    // each busy for 100 cycles, so their cell holds 200 busy cycles and its busiest is 100.
    for (const KnownCell& known : c.cells) {
      EXPECT_EQ(cells->at(known.row, known.column), known.cycles) << "row " << known.row << ", column " << known.column;
      EXPECT_EQ(cells->busiest(known.row, known.column), known.busiest)
          << "row " << known.row << ", column " << known.column;
    }
    // Every shown cycle is in exactly one cell.
    std::uint64_t in_cells = 0;
    // Adds up all the cells, not just the known ones, so a cycle dropped or counted twice at a
    // column's edge shows even where no cell is named.
    for (std::size_t r = 0; r < cells->rows.size(); ++r) {
      for (std::size_t column = 0; column < cells->columns; ++column) {
        for (const std::uint64_t k : cells->at(r, column)) in_cells += k;
      }
    }
    // Each tile placed where the run's axis puts its first sample (no tile here runs for 2^32 cycles).
    const std::vector<std::uint8_t> bytes = test::report_bytes(c.report);
    // The bytes are a named local so that they outlive the view opened on them. The timeline is
    // needed again because the helper keeps its own to itself.
    const auto timeline = Timeline::of(*zp::ProfileReportView::open(bytes));
    ASSERT_TRUE(timeline);
    std::uint64_t in_window = 0;
    // t is the tile's place in the report, which is what first_start takes. The selection goes by
    // physical_tile instead, and the two differ where a report lists its tiles out of order.
    for (std::size_t t = 0; t < c.report.tiles.size(); ++t) {
      const zp::TileProfile& tile = c.report.tiles[t];
      if (!c.selection.shows_tile(tile.physical_tile)) continue;
      for (const zp::CycleSample& s : tile.samples) {
        // The tile's offset is taken in 32 bits so that a counter that wraps still gives the right
        // distance: from 4,294,967,000 to 200 is 496 cycles. Only then is it added to the 64-bit
        // start. samples[0] is read inside the loop, so a tile without samples is no problem.
        const std::uint64_t start =
            timeline->first_start(t) + static_cast<std::uint32_t>(s.start_cycle - tile.samples[0].start_cycle);
        const std::uint64_t end = start + static_cast<std::uint32_t>(s.end_cycle - s.start_cycle);
        // Cuts the sample to the window: a wait from 1,000 to 1,700 in the window 1,500 to 1,800
        // counts for 200 cycles.
        const std::uint64_t from = std::max(start, c.from), to = std::min(end, c.to);
        // A sample outside the window has to at or below from. The values are unsigned, so
        // subtracting without this test would add a huge number.
        if (to > from) in_window += to - from;
      }
    }
    EXPECT_EQ(in_cells, in_window);
  }
}

// Many tiles of unequal samples, several to a row: what a merge out of
// order, or a partial holding another chunk's rows, would get wrong.
zp::ProfileReport mixed_tiles(std::uint32_t tiles) {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    // 37 shares no factor with 1,500, so each tile gets a number of its own, far from its place in
    // the report: tile 1 is number 37 and tile 41 is number 17. A count divisible by 37 would
    // repeat numbers.
    auto& tile = report.tiles.emplace_back(zp::TileProfile{.physical_tile = (t * 37) % tiles});
    std::uint32_t at = t % 13;
    // Tiles have 20 to 26 samples of 50 to 449 cycles, so equal numbers of tiles are unequal
    // amounts of work.
    for (std::uint32_t s = 0; s < 20 + t % 7; ++s) {
      const std::uint32_t cycles = 50 + (t * 31 + s * 17) % 400;
      // The kinds take turns, starting from a different one on neighbouring tiles, so the tiles of
      // a row put different kinds into the same cell.
      tile.samples.push_back(step(static_cast<K>((t + s) % 4), at, at + cycles));
      // Leaves 0, 1 or 2 cycles that no sample covers before the next one starts.
      at += cycles + s % 3;
    }
  }
  return report;
}

TEST(HeatmapCellsTest, AreTheSameOnEveryThreadCount) {
  const zp::ProfileReport report = mixed_tiles(1'500);
  // One tile a row gives 1,500 rows and three give 500. With three, a row's sums and its busiest
  // tile have to be brought together from several tiles.
  for (const std::size_t per_row : {1U, 3U}) {
    const HeatmapShape shape{.columns = 97, .tiles_per_row = per_row};
    const auto expected = cells_of(report, shape, {}, 1);
    ASSERT_TRUE(expected);
    // Nothing is selected here, so every sample of the report must be counted as shown.
    EXPECT_EQ(expected->shown_samples, expected->report_samples);
    for (const unsigned threads : {2U, 8U}) {
      const auto got = cells_of(report, shape, {}, threads);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->rows.size(), expected->rows.size());
      for (std::size_t r = 0; r < got->rows.size(); ++r) {
        EXPECT_EQ(got->rows[r].first_tile, expected->rows[r].first_tile);
        // Compares the row's cells whole, and exactly: these are integer sums, so the order of
        // adding them must not matter.
        EXPECT_EQ(got->rows[r].cycles, expected->rows[r].cycles) << threads << " threads, row " << r;
        EXPECT_EQ(got->rows[r].busiest, expected->rows[r].busiest) << threads << " threads, row " << r;
      }
    }
  }
}

TEST(HeatmapCellsTest, RefusesAShapeWithoutCellsOrAnotherReportsTimeline) {
  const zp::ProfileReport report = test::two_barrier_report();
  // The shape's other fields keep their defaults, so each of the two calls is refused for its one
  // zero. Both errors come back through the helper unchanged.
  EXPECT_EQ(test::invalid_message(cells_of(report, {.columns = 0}).error()), "a heatmap needs at least one column");
  EXPECT_EQ(test::invalid_message(cells_of(report, {.tiles_per_row = 0}).error()),
            "a heatmap needs at least one tile a row");
  const std::vector<std::uint8_t> bytes = test::report_bytes(report),
                                  other = test::report_bytes(test::wrapping_report());
  auto view = zp::ProfileReportView::open(bytes);
  auto other_view = zp::ProfileReportView::open(other);
  ASSERT_TRUE(view && other_view);
  const auto timeline = Timeline::of(*other_view);
  ASSERT_TRUE(timeline);
  // Called directly, because the helper builds the timeline from the same report it cuts and so
  // cannot pair two reports. The mismatch is told by the number of tiles, 16 against 4.
  const auto cells = heatmap_cells(*view, *timeline, {}, {.threads = 1});
  ASSERT_FALSE(cells);
  EXPECT_EQ(test::invalid_message(cells.error()), "the timeline is of another report: it has 16 tiles, the report 4");
}

}  // namespace
}  // namespace zeb::profile
