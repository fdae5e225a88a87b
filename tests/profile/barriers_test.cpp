// The barrier analysis on reports whose answers are known by construction.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/profile/walk.hpp>
#include <zeb/profile/barriers.hpp>

#include "profile/opened_report.hpp"
#include "support/builders.hpp"

namespace zeb::profile {
namespace barriers_test {

namespace zp = zeb::package;

using Opened = test::OpenedReport;

Opened open(const zp::ProfileReport& report) { return test::open_report(report); }

// Each call makes a fresh Walk, then unwraps two layers: the outer result carries an error, the
// inner one the reason why no barriers could be given. Callers must pass a report whose barriers
// can be matched; the refusals are tested on analyse_barriers itself, without this helper.
BarrierAnalysis analysed(const Opened& run, WalkOptions options = {}, std::size_t late = 3) {
  Walk walk(run.view, run.timeline, std::move(options));
  auto found = analyse_barriers(walk, {.late_tiles = late});
  EXPECT_TRUE(found) << found.error().message();
  EXPECT_TRUE(*found) << found->error().message;
  return **found;
}

// Everything a row says, to compare analyses whole.
std::string described(const BarrierAnalysis& a) {
  // matched_by comes first because ManyBarriersKeepTheirOrder reads the text's first five
  // characters as "epoch". The thread count tests compare nothing but this text, so a field they
  // are to cover must be written here.
  std::string out = a.matched_by + " " + std::to_string(a.tiles) + " " + std::to_string(a.span_cycles) + " " +
                    std::to_string(a.lost_cycles) + " " + std::to_string(a.path_cycles) + "\n";
  for (const Barrier& b : a.barriers) {
    // A barrier without a cause adds nothing here, so finding a cause on one thread count and none
    // on another gives different texts.
    out += std::to_string(b.index) + " " + std::to_string(b.first_arrival) + " " + std::to_string(b.median_arrival) +
           " " + std::to_string(b.release) + " " + std::to_string(b.lost_cycles) + " " + std::to_string(b.wait_p99) +
           (b.cause ? " " + b.cause->kernel + std::to_string(b.cause->excess_cycles) : "");
    // The late tiles are written in the order they are held, so that order too has to be the same
    // on every thread count.
    for (const LateTile& t : b.last_tiles) out += " " + std::to_string(t.tile) + "+" + std::to_string(t.late_cycles);
    out += "\n";
  }
  for (const PathKernel& k : a.path_by_kernel) out += k.kernel + " " + std::to_string(k.cycles) + "\n";
  return out;
}

// A tile whose counter wrapped before the others' loses nobody 2^32 cycles.
TEST(BarriersTest, ArrivalsAndReleasesLieOnTheRunsAxis) {
  const Opened run = open(test::wrapping_report());
  const BarrierAnalysis a = analysed(run);
  ASSERT_EQ(a.barriers.size(), 1U);
  const Barrier& b = a.barriers[0];
  // Fifteen tiles arrive at 40,000 and tile 3 at 46,000, so one late tile leaves the median where
  // it is and moves only the release.
  EXPECT_EQ(b.first_arrival, 40'000U);
  EXPECT_EQ(b.median_arrival, 40'000U);
  EXPECT_EQ(b.release, 46'000U);
  // The last tile waits 0 cycles. The other 15 of the 16 tiles each lose 46,000 - 40,000 = 6,000
  // cycles, 90,000 together.
  EXPECT_EQ(b.lost_cycles, 15U * 6'000U);
  ASSERT_NE(b.released_by(), nullptr);
  EXPECT_EQ(b.released_by()->tile, 3U);
  EXPECT_EQ(b.released_by()->late_cycles, 6'000U);
  // The path covers the run from end to end: its cycles add up to the whole span, with no stretch
  // left out or counted twice.
  EXPECT_EQ(a.span_cycles, 54'000U);
  EXPECT_EQ(a.path_cycles, 54'000U);
}

// Where every tile arrives on the same cycle, nobody waited: no tile is last.
TEST(BarriersTest, ABarrierNobodyWaitedAtHasNoLastTile) {
  const Opened run = open(test::one_straggler_report());
  const BarrierAnalysis a = analysed(run);
  ASSERT_EQ(a.barriers.size(), 5U);
  for (const Barrier& b : a.barriers) {
    SCOPED_TRACE(b.index);
    // Only barrier 2 has a straggler. At the other four the lost cycles are 0, and then there must
    // be neither a late tile nor a cause.
    if (b.index != 2) {
      EXPECT_TRUE(b.last_tiles.empty());
      EXPECT_EQ(b.released_by(), nullptr);
      EXPECT_EQ(b.lost_cycles, 0U);
      EXPECT_FALSE(b.cause);
      continue;
    }
    ASSERT_EQ(b.last_tiles.size(), 1U);  // the others came first: nobody waited for them
    EXPECT_EQ(b.released_by()->tile, 5U);
    EXPECT_EQ(b.release, 3'900U);
    // The other 15 tiles arrive at 3,200 and tile 5 at 3,900, so 15 * 700 = 10,500 cycles are
    // lost. The cause's excess below is the same 700: the kernel accounts for all of the lateness.
    EXPECT_EQ(b.lost_cycles, 10'500U);
    ASSERT_TRUE(b.cause);
    EXPECT_EQ(b.cause->excess_cycles, 700U);
  }
}

// A barrier releases at the chip's last arrival whichever tiles are shown:
// the tiles that waited show their waits.
TEST(BarriersTest, ChosenTilesWaitForTheWholeChip) {
  const Opened run = open(test::two_barrier_report());
  // Both ends of a tile range are included, so 0 to 1 shows two tiles.
  const BarrierAnalysis a = analysed(run, {.selection = {.tiles = {{0, 1}}}});
  EXPECT_EQ(a.tiles, 2U);
  ASSERT_EQ(a.barriers.size(), 2U);
  EXPECT_EQ(a.barriers[0].tiles, 2U);
  EXPECT_EQ(a.barriers[0].release, 1'600U);  // tile 2's arrival, not shown
  // Tiles 0 and 1 both arrive at 1,000 and wait for 1,600. Only the shown tiles' waits are summed,
  // though the release comes from a tile that is not shown.
  EXPECT_EQ(a.barriers[0].lost_cycles, 2U * 600U);
  EXPECT_TRUE(a.barriers[0].last_tiles.empty());  // both came first
  EXPECT_EQ(a.barriers[1].release, 3'000U);
  // Tile 0 is last here and waits 0 cycles, so the 400 are tile 1's alone: it arrived at 2,600.
  EXPECT_EQ(a.barriers[1].lost_cycles, 400U);
  ASSERT_NE(a.barriers[1].released_by(), nullptr);
  EXPECT_EQ(a.barriers[1].released_by()->tile, 0U);
}

// The cycle window keeps the barriers released in it, on the run's axis.
TEST(BarriersTest, TheWindowIsOnTheRunsAxis) {
  const Opened run = open(test::one_straggler_report());
  struct Case {
    std::uint64_t from, to;
    std::vector<std::uint64_t> kept;
  };
  // A barrier is kept by its release, with from included and to excluded: 3,900 to 3,901 holds
  // just the release at 3,900. The other cases cover an end far past the run and a window after
  // the last release, which keeps nothing.
  for (const Case& c : {Case{3'000, 4'000, {2}}, Case{0, 2'101, {0, 1}}, Case{3'900, 3'901, {2}},
                        Case{5'000, 5'000'000, {3, 4}}, Case{6'101, 7'000, {}}}) {
    SCOPED_TRACE(c.from);
    const BarrierAnalysis a = analysed(run, {.selection = {.from = c.from, .to = c.to}});
    std::vector<std::uint64_t> kept;
    for (const Barrier& b : a.barriers) kept.push_back(b.index);
    EXPECT_EQ(kept, c.kept);
    // This count is of the whole run, so it stays 5 even where the window keeps no barrier.
    EXPECT_EQ(a.all_barriers, 5U);
  }
}

TEST(BarriersTest, GivesTheSameAnswerOnEveryThreadCount) {
  zp::ProfileReport report = test::one_straggler_report();
  for (std::uint32_t copy = 1; copy < 40; ++copy) {  // 640 tiles, unequal: chunks of several tiles
    for (std::uint32_t t = 0; t < 16; ++t) {
      // This has to be a copy, as push_back below may move the tiles in memory. With t below 16 it
      // is taken from an original tile each time, so the shifts of earlier copies do not add up.
      zp::TileProfile tile = report.tiles[t];
      // Copy 1 takes the numbers 16 to 31 and copy 39 the numbers 624 to 639, so no two tiles
      // share one.
      tile.physical_tile = copy * 16 + t;
      // Only the ends move, by 0 to 12 cycles: in copy 1, tile 0's by 7 and tile 5's by 12.
      for (zp::CycleSample& s : tile.samples) s.end_cycle += (copy * 7 + t) % 13;
      report.tiles.push_back(std::move(tile));
    }
  }
  const Opened run = open(report);
  const std::string expected = described(analysed(run, {.threads = 1}));
  for (const unsigned threads : {2U, 8U}) EXPECT_EQ(described(analysed(run, {.threads = threads})), expected);
}

// Barriers are measured in blocks, side by side, then chained in order: a
// run of many barriers (tile k % 4 late at barrier k, by 10 to 70 cycles)
// gives each barrier its own release, its interval from the one before,
// and its own last tile, on every thread count and in any window.
TEST(BarriersTest, ManyBarriersKeepTheirOrder) {
  constexpr std::uint32_t tiles = 4, barriers = 150, work = 100;
  // The lateness repeats every 7 barriers and the late tile every 4, so a tile returns with
  // another lateness: tile 0 is late by 10 at barrier 0 and by 50 at barrier 4.
  const auto late_by = [](std::uint32_t k) { return 10 * (k % 7 + 1); };
  const auto report_of = [&](bool skip_one) {
    zp::ProfileReport report;
    report.clock_hz = 1'000'000'000;
    for (std::uint32_t t = 0; t < tiles; ++t) report.tiles.push_back({.physical_tile = t});
    std::uint32_t start = 0;
    for (std::uint32_t k = 0; k < barriers; ++k) {
      // At barrier 1 the tiles start at 110, three arrive at 210 and tile 1 at 230, which is the
      // release.
      const std::uint32_t release = start + work + late_by(k);
      for (std::uint32_t t = 0; t < tiles; ++t) {
        auto& samples = report.tiles[t].samples;
        const std::uint32_t arrival = start + work + (t == k % tiles ? late_by(k) : 0);
        // Taken from the samples held so far, so tile 0's numbering stays unbroken after the
        // barrier it skips.
        const auto index = static_cast<std::uint32_t>(samples.size());
        samples.push_back({.step = {.local_index = index, .kind = zp::ProfileStepKind::Compute, .kernel = "mac"},
                           .start_cycle = start,
                           .end_cycle = arrival});
        // Tile 0 is itself the late tile at barrier 100, so the wait left out is 0 cycles long and
        // its samples still join without a gap.
        if (skip_one && t == 0 && k == 100) continue;  // tile 0 passes one barrier fewer: matched by epoch
        // The late tile's wait starts and ends on the same cycle. It is still recorded, since a
        // tile passes a barrier by having this step. The epoch rises with k, which is what
        // matching by epoch needs.
        samples.push_back({.step = {.local_index = index + 1, .epoch = k, .kind = zp::ProfileStepKind::Synchronization},
                           .start_cycle = arrival,
                           .end_cycle = release});
      }
      start = release;
    }
    return report;
  };
  const Opened run = open(report_of(false));
  std::vector<std::uint64_t> releases;
  std::uint64_t at = 0;
  // The sum runs on inside the call, giving 110, 230, 360 and so on.
  for (std::uint32_t k = 0; k < barriers; ++k) releases.push_back(at += work + late_by(k));
  for (const unsigned threads : {1U, 3U}) {
    SCOPED_TRACE(threads);
    const BarrierAnalysis a = analysed(run, {.threads = threads});
    EXPECT_EQ(a.matched_by, "order");
    ASSERT_EQ(a.barriers.size(), barriers);
    for (std::uint32_t k = 0; k < barriers; ++k) {
      const Barrier& b = a.barriers[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(b.index, k);
      EXPECT_EQ(b.release, releases[k]);
      EXPECT_EQ(b.interval_start, k == 0 ? 0 : releases[k - 1]);
      // The late tile loses nothing and the other three its lateness: 3 * 70 = 210 cycles at
      // barrier 6.
      EXPECT_EQ(b.lost_cycles, (tiles - 1) * late_by(k));
      ASSERT_NE(b.released_by(), nullptr);
      EXPECT_EQ(b.released_by()->tile, k % tiles);
      EXPECT_EQ(b.released_by()->late_cycles, late_by(k));
    }
    // A window from the middle of one block to the middle of another.
    const BarrierAnalysis windowed =
        analysed(run, {.threads = threads, .selection = {.from = releases[70], .to = releases[140]}});
    // The release at from is in and the one at to is out, which leaves barriers 70 to 139.
    ASSERT_EQ(windowed.barriers.size(), 70U);
    EXPECT_EQ(windowed.barriers.front().index, 70U);
    // Barrier 69 is outside the window, yet the first kept interval starts at its release: the
    // chain has to take in barriers the window drops.
    EXPECT_EQ(windowed.barriers.front().interval_start, releases[69]);
    EXPECT_EQ(windowed.all_barriers, barriers);
  }
  const Opened by_epoch = open(report_of(true));
  const std::string expected = described(analysed(by_epoch, {.threads = 1}));
  // Tile 0 passes 149 barriers and the others 150, so counting them off in order would pair the
  // wrong ones after barrier 100.
  EXPECT_EQ(expected.substr(0, 5), "epoch");
  for (const unsigned threads : {2U, 8U}) EXPECT_EQ(described(analysed(by_epoch, {.threads = threads})), expected);
}

TEST(BarriersTest, SaysWhyThereAreNoBarriers) {
  struct Case {
    zp::ProfileReport report;
    Selection selection;
    // True where there is nothing to analyse, false where there are barriers but no way to match
    // them.
    bool none;
    std::string message;
  };
  zp::ProfileReport computing;
  computing.tiles.push_back({.physical_tile = 0, .samples = {{.start_cycle = 0, .end_cycle = 10}}});
  zp::ProfileReport unmatched;
  // steps is both the tile's number and its count of barriers. The epochs keep their default, so
  // tile 2 has 0 after 0 and neither order nor epoch can match the two tiles.
  for (const std::uint32_t steps : {1U, 2U}) {
    auto& tile = unmatched.tiles.emplace_back(zp::TileProfile{.physical_tile = steps});
    for (std::uint32_t s = 0; s < steps; ++s) {
      tile.samples.push_back(
          {.step = {.kind = zp::ProfileStepKind::Synchronization}, .start_cycle = s * 10, .end_cycle = s * 10 + 5});
    }
  }
  const std::vector<Case> cases{
      {zp::ProfileReport{}, {}, true, "the report has no samples: there are no barriers to analyse"},
      {computing, {}, true, "no Synchronization step in the report's samples: there are no barriers to analyse"},
      {test::two_barrier_report(), {.tiles = {{7, 9}}}, true, "no tile with samples is among --tiles"},
      {unmatched,
       {},
       false,
       "tiles pass different numbers of barriers (tile 1 passes 1; tile 2 passes 2), and tile 2's "
       "Synchronization steps do not have rising epochs (0 after 0), so the barriers cannot be matched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Opened run = open(c.report);
    Walk walk(run.view, run.timeline, {.selection = c.selection});
    const auto found = analyse_barriers(walk);
    // A refusal is not an error of the call: the outer result holds a value, and the reason is in
    // the inner one.
    ASSERT_TRUE(found);
    ASSERT_FALSE(*found);
    EXPECT_EQ(found->error().none, c.none);
    EXPECT_EQ(found->error().message, c.message);
  }
}

// The table's rows: every tile at every barrier, the one waited for marked.
TEST(BarriersTest, TableMarksTheTileEachBarrierWaitedFor) {
  const Opened run = open(test::one_straggler_report());
  Walk walk(run.view, run.timeline, {.threads = 4});
  const auto table = barrier_table(walk);
  ASSERT_TRUE(table) << table.error().message();
  // Rows go barrier by barrier with the 16 tiles in order, so tile t at barrier b is row b * 16 +
  // t.
  ASSERT_EQ(table->barrier.size(), 5U * 16U);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> last;
  for (std::size_t row = 0; row < table->barrier.size(); ++row) {
    EXPECT_EQ(table->tile[row], row % 16);
    if (table->last[row] != 0) last.emplace_back(table->barrier[row], table->tile[row]);
  }
  // The four barriers nobody waited at mark no row at all.
  EXPECT_EQ(last, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 5}}));
  EXPECT_EQ(table->arrival[2 * 16], 3'200U);  // on the run's axis
  // Row 32 is tile 0 at barrier 2, which waits from 3,200 to 3,900. Row 37 is tile 5, the last,
  // which waits 0.
  EXPECT_EQ(table->wait[2 * 16], 700U);
  EXPECT_EQ(table->wait[2 * 16 + 5], 0U);
}

}  // namespace barriers_test
}  // namespace zeb::profile
