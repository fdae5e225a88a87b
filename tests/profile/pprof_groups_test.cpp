// pprof's grouping of samples by stack and labels, as the library gives it.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <zeb/profile/walk.hpp>
#include <zeb/profile/pprof_groups.hpp>

#include "profile/opened_report.hpp"
#include "support/builders.hpp"

namespace zeb::profile {
namespace {

namespace zp = zeb::package;

using zeb::test::OpenedReport;

// The groups as lines: "tile 7: k1/a Compute phase 0 epoch 0: 2 samples, 30 cycles".
std::vector<std::string> lines(const PprofGroups& groups) {
  std::vector<std::string> out;
  // Lines follow the stored order of tiles and of groups within each tile, so comparing two lists
  // checks the order as well as the totals.
  for (const TileStackGroups& tile : groups.tiles) {
    for (const auto& [key, totals] : tile.groups) {
      out.push_back(fmt::format("tile {}: {}/{} {} phase {} epoch {}: {} samples, {} cycles", tile.tile, key.kernel,
                                key.operation, zp::name(key.kind), key.phase, key.epoch, totals.samples,
                                totals.cycles));
    }
  }
  return out;
}

// A failed grouping is recorded with its message and gives empty groups, so the caller goes on and
// its own comparisons fail too.
PprofGroups grouped(const OpenedReport& run, const PprofLabels& labels, unsigned threads = 1) {
  auto groups = pprof_groups(run.view, run.timeline, labels, {.threads = threads});
  EXPECT_TRUE(groups) << groups.error().message();
  return groups ? *std::move(groups) : PprofGroups{};
}

// Tile 7 stands before tile 2, so report order and number order differ. Tile 7 runs k1/a twice,
// for 10 cycles in phase 0 and 20 in phase 1: one group of 30 cycles without the phase label, two
// groups with it. k1/b runs on both tiles, for 5 and 2 cycles, and gives 7 when the tiles are put
// together.
zp::ProfileReport two_tile_report() {
  zp::ProfileReport report;
  const auto sample = [](const char* kernel, const char* operation, zp::ProfileStepKind kind, std::uint32_t phase,
                         std::uint32_t start, std::uint32_t end) {
    return zp::CycleSample{.step = {.phase = phase, .operation = operation, .kind = kind, .kernel = kernel},
                           .start_cycle = start,
                           .end_cycle = end};
  };
  using enum zp::ProfileStepKind;
  report.tiles.push_back({.physical_tile = 7,
                          .samples = {sample("k1", "a", Compute, 0, 0, 10), sample("k1", "b", Exchange, 0, 10, 15),
                                      sample("k1", "a", Compute, 1, 15, 35)}});
  report.tiles.push_back(
      {.physical_tile = 2, .samples = {sample("k2", "a", Compute, 0, 0, 1), sample("k1", "b", Exchange, 0, 1, 3)}});
  return report;
}

// A label that is not chosen reads the same in every key: tile 0, kind Exchange, phase 0. So k1/a
// prints as Exchange in the cases without the kind, although its samples are Compute, and the
// first case says phase 0 for a group that also holds a sample of phase 1.
TEST(PprofGroupsTest, GroupsByStackAndTheLabelsChosenInTheOrderFirstMet) {
  const OpenedReport run = zeb::test::open_report(two_tile_report());
  struct Case {
    const char* name;
    PprofLabels labels;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"tile and kind",
       {},
       {"tile 7: k1/a Compute phase 0 epoch 0: 2 samples, 30 cycles",
        "tile 7: k1/b Exchange phase 0 epoch 0: 1 samples, 5 cycles",
        "tile 2: k2/a Compute phase 0 epoch 0: 1 samples, 1 cycles",
        "tile 2: k1/b Exchange phase 0 epoch 0: 1 samples, 2 cycles"}},
      // Without the tile label, the tiles' groups add up, in the order first met.
      {"phase alone",
       {.tile = false, .kind = false, .phase = true},
       {"tile 0: k1/a Exchange phase 0 epoch 0: 1 samples, 10 cycles",
        "tile 0: k1/b Exchange phase 0 epoch 0: 2 samples, 7 cycles",
        "tile 0: k1/a Exchange phase 1 epoch 0: 1 samples, 20 cycles",
        "tile 0: k2/a Exchange phase 0 epoch 0: 1 samples, 1 cycles"}},
      {"none",
       {.tile = false, .kind = false},
       {"tile 0: k1/a Exchange phase 0 epoch 0: 2 samples, 30 cycles",
        "tile 0: k1/b Exchange phase 0 epoch 0: 2 samples, 7 cycles",
        "tile 0: k2/a Exchange phase 0 epoch 0: 1 samples, 1 cycles"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PprofGroups groups = grouped(run, c.labels);
    EXPECT_EQ(lines(groups), c.expected);
    // Tile 7 ends at cycle 35 and tile 2 at cycle 3, both from 0. The labels regroup the samples
    // and leave the span as it is.
    EXPECT_EQ(groups.span_cycles, 35U);
  }
}

TEST(PprofGroupsTest, EveryThreadCountGivesTheSameGroupsAndOddSamples) {
  const OpenedReport run = zeb::test::open_report(zeb::test::many_tile_report());
  for (const PprofLabels& labels : {PprofLabels{}, PprofLabels{.tile = false, .phase = true},
                                    PprofLabels{.tile = true, .kind = true, .phase = true, .epoch = true}}) {
    // The result of one thread is the reference. It must hold groups and odd samples, or two empty
    // results would pass as equal.
    const PprofGroups one = grouped(run, labels, 1);
    ASSERT_FALSE(one.tiles.empty());
    ASSERT_FALSE(one.odd_samples.empty());  // tile 5's overlap
    for (const unsigned threads : {2U, 8U}) {
      SCOPED_TRACE(threads);
      const PprofGroups many = grouped(run, labels, threads);
      EXPECT_EQ(lines(many), lines(one));
      EXPECT_EQ(many.span_cycles, one.span_cycles);
      const auto notes = many.odd_samples.notes(), first_notes = one.odd_samples.notes();
      // The sizes must agree before the loop indexes both lists by the same number.
      ASSERT_EQ(notes.size(), first_notes.size());
      for (std::size_t n = 0; n < notes.size(); ++n) {
        EXPECT_EQ(notes[n].tile, first_notes[n].tile);
        EXPECT_EQ(notes[n].place, first_notes[n].place);
        EXPECT_EQ(notes[n].count, first_notes[n].count);
      }
    }
  }
}

// The span runs on the run's axis: a tile whose counters wrapped lies 6,000
// cycles after the others, not 2^32 before them.
TEST(PprofGroupsTest, ATilePastTheCounterWrapLiesNextToTheOthers) {
  const OpenedReport run = zeb::test::open_report(zeb::test::wrapping_report());
  const PprofGroups groups = grouped(run, {}, 4);
  EXPECT_EQ(groups.span_cycles, 54'000U);
  ASSERT_EQ(groups.tiles.size(), 16U);
  EXPECT_EQ(lines(groups)[6], "tile 3: k/work Compute phase 0 epoch 0: 1 samples, 40000 cycles");
  EXPECT_EQ(lines(groups)[7], "tile 3: k/sync Synchronization phase 0 epoch 0: 1 samples, 8000 cycles");
}

}  // namespace
}  // namespace zeb::profile
