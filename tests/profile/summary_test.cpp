// The summaries and the span: exact figures for each grouping, numbers in
// number order, the run's axis across the counter wrap, and the same result
// on every thread count.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/profile/walk.hpp>
#include <zeb/profile/percentile.hpp>
#include <zeb/profile/summary.hpp>

#include "support/builders.hpp"

namespace zeb::profile {
namespace {

namespace zp = zeb::package;

using RowFigures = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                              std::uint64_t, std::uint64_t>;

// Tuples compare field by field, so one EXPECT_EQ covers every figure and the order of the rows.
// The key comes first, so sorting these tuples sorts by key.
std::vector<RowFigures> figures(const std::vector<SummaryRow>& rows) {
  std::vector<RowFigures> all;
  for (const SummaryRow& r : rows) {
    all.emplace_back(r.key, r.count, r.total_cycles, r.min_cycles, r.max_cycles, r.p50_cycles, r.p95_cycles,
                     r.p99_cycles);
  }
  return all;
}

// The view reads the report from the bytes, so the two are kept together for as long as a test
// uses the view.
struct Held {
  std::vector<std::uint8_t> bytes;
  zp::ProfileReportView view;
};

Held held(const zp::ProfileReport& report) {
  std::vector<std::uint8_t> bytes = test::report_bytes(report);
  auto view = zp::ProfileReportView::open(bytes);
  EXPECT_TRUE(view) << view.error().message();
  // Moving a vector hands over its buffer without relocating it, so the view opened on the local
  // bytes still points at the bytes returned here.
  return {std::move(bytes), *std::move(view)};
}

// A failure is recorded and gives an empty summary. Tests that index the groups or rows check
// their number first where an empty result would put the index out of range.
RunSummary summarized(const zp::ProfileReportView& view, std::vector<Grouping> by, const WalkOptions& options = {}) {
  auto summary = summarize(view, by, options);
  EXPECT_TRUE(summary) << summary.error().message();
  return summary ? *std::move(summary) : RunSummary{};
}

// Percentiles are by nearest rank, rounded up. A tile has 4 samples: p50 takes rank 2, while p95
// (3.8) and p99 (3.96) both take rank 4, the greatest. The kernel's 16 samples put p50 at rank 8
// and p95 (15.2) at rank 16, so there too p95 and p99 equal the maximum.
TEST(SummaryTest, GivesEachGroupingsExactFiguresInOneWalk) {
  const Held run = held(test::two_barrier_report());
  const struct {
    Grouping by;
    std::vector<RowFigures> rows;  // key, count, total, min, max, p50, p95, p99
  } cases[] = {
      {Grouping::Kind,
       {{"Compute", 8, 8'600, 900, 1'600, 1'000, 1'600, 1'600},
        {"Synchronization", 8, 3'800, 100, 700, 500, 700, 700}}},
      {Grouping::Operation,
       {{"a", 4, 4'600, 1'000, 1'600, 1'000, 1'600, 1'600},
        {"b", 4, 4'000, 900, 1'300, 900, 1'300, 1'300},
        {"sync", 8, 3'800, 100, 700, 500, 700, 700}}},
      {Grouping::Kernel, {{"k", 16, 12'400, 100, 1'600, 700, 1'600, 1'600}}},
      // Every tile lasts 3,100 cycles: ties go by number.
      {Grouping::Tile,
       {{"0", 4, 3'100, 100, 1'300, 700, 1'300, 1'300},
        {"1", 4, 3'100, 500, 1'000, 700, 1'000, 1'000},
        {"2", 4, 3'100, 100, 1'600, 500, 1'600, 1'600},
        {"3", 4, 3'100, 500, 1'000, 700, 1'000, 1'000}}},
      {Grouping::Phase, {{"0", 16, 12'400, 100, 1'600, 700, 1'600, 1'600}}},
      {Grouping::Epoch, {{"0", 16, 12'400, 100, 1'600, 700, 1'600, 1'600}}},
  };
  // The groupings are asked for together, and the summary must give them back in the order asked,
  // since the loop pairs groups and cases by index.
  std::vector<Grouping> all;
  for (const auto& c : cases) all.push_back(c.by);
  const RunSummary summary = summarized(run.view, all);
  ASSERT_EQ(summary.groups.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(info(cases[i].by).name));
    EXPECT_EQ(summary.groups[i].grouping, cases[i].by);
    EXPECT_EQ(figures(summary.groups[i].rows), cases[i].rows);
    // Each sample falls in one row of each grouping, so every grouping adds up to the same 4 tiles
    // of 3,100 cycles.
    EXPECT_EQ(summary.groups[i].total_cycles, 12'400U);
  }
  EXPECT_EQ(summary.span.samples, 16U);
  EXPECT_EQ(summary.span.first, 0U);
  EXPECT_EQ(summary.span.last, 3'100U);
}

// Each tile has one sample of 5 cycles, so the rows by tile and by phase tie on cycles and the key
// alone settles their order. As text the keys would run 10, 100, 9.
TEST(SummaryTest, OrdersNumbersByValueAndNamesAsText) {
  zp::ProfileReport report;
  for (const std::uint32_t tile : {10U, 9U, 100U}) {
    // The phase repeats the tile's number, so both numeric groupings expect the same three keys.
    // Operation "a" gets two tiles, 10 cycles in all, against 5 for "B".
    report.tiles.push_back(
        {.physical_tile = tile,
         .samples = {{.step = {.phase = tile, .operation = tile == 9 ? "B" : "a"}, .start_cycle = 0, .end_cycle = 5}}});
  }
  const Held run = held(report);
  const RunSummary summary = summarized(run.view, {Grouping::Tile, Grouping::Phase, Grouping::Operation});
  for (std::size_t g = 0; g < 2; ++g) {
    ASSERT_EQ(summary.groups[g].rows.size(), 3U);
    EXPECT_EQ(summary.groups[g].rows[0].key, "9");
    EXPECT_EQ(summary.groups[g].rows[1].key, "10");
    EXPECT_EQ(summary.groups[g].rows[2].key, "100");
  }
  // "a" has more cycles; without them "B" would sort first as text.
  ASSERT_EQ(summary.groups[2].rows.size(), 2U);
  EXPECT_EQ(summary.groups[2].rows[0].key, "a");
}

// The run's axis: a tile whose counter starts past the wrap is 6,000
// cycles late, not 2^32 early; the run lasts 54,000 cycles.
TEST(SummaryTest, SpansTheRunOnItsAxisAcrossTheCounterWrap) {
  const Held run = held(test::wrapping_report());
  const RunSummary summary = summarized(run.view, {Grouping::Tile});
  EXPECT_EQ(summary.span.samples, 32U);
  EXPECT_EQ(summary.span.first, 0U);
  EXPECT_EQ(summary.span.last, 54'000U);
  EXPECT_EQ(summary.span.cycles(), 54'000U);
  ASSERT_EQ(summary.groups[0].rows.size(), 16U);
  // Fifteen tiles fill the whole 54,000 cycles. The late one starts at 6,000 and ends with them,
  // so it adds only 48,000.
  EXPECT_EQ(summary.groups[0].total_cycles, 16 * 54'000U - 6'000U);
  EXPECT_TRUE(summary.odd_samples.empty());
  EXPECT_FALSE(summary.repeated_tile);
}

// A sample is taken whole when it overlaps the window and is not cut to it. From 1,000 to 1,700
// that gives three waits of 700, tile 2's wait of 100 and its compute of 1,600 cycles, 3,800 in
// all, and the span starts at 0, where that compute began. Samples that end at 1,000 or start at
// 1,700 are left out. The tile range includes both ends: 2 tiles of 3,100 cycles.
TEST(SummaryTest, SummarisesWhatTheSelectionShows) {
  const Held run = held(test::two_barrier_report());
  const struct {
    Selection selection;
    std::uint64_t samples, first, last, cycles;
  } cases[] = {
      {{.tiles = {{2, 3}}}, 8, 0, 3'100, 6'200},
      {{.from = 1'000, .to = 1'700}, 5, 0, 1'700, 3'800},  // the waits, and tile 2's compute across 1,000
      {{.from = 5'000}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const RunSummary summary = summarized(run.view, {Grouping::Kind}, {.selection = c.selection});
    EXPECT_EQ(summary.span.samples, c.samples);
    EXPECT_EQ(summary.span.first, c.first);
    EXPECT_EQ(summary.span.last, c.last);
    // The group is there even when nothing is selected, with a total of 0.
    EXPECT_EQ(summary.groups[0].total_cycles, c.cycles);
  }
}

TEST(SummaryTest, SaysWhatTheWalkMetAndGivesTheSpanAlone) {
  zp::ProfileReport report;
  for (const std::uint32_t tile : {4U, 9U, 4U}) {
    // The second sample starts at 150, inside the first one's 100 to 200. This happens once in
    // each of the three tiles, and the notes gather it into a single entry with a count of 3.
    report.tiles.push_back(
        {.physical_tile = tile,
         .samples = {{.start_cycle = 100, .end_cycle = 200}, {.start_cycle = 150, .end_cycle = 160}}});
  }
  const Held run = held(report);
  const RunSummary summary = summarized(run.view, {});
  EXPECT_TRUE(summary.groups.empty());
  EXPECT_EQ(summary.span.samples, 6U);
  // The axis starts at the earliest counter, 100, so the end at 200 lies at 100. Both tiles
  // numbered 4 are walked: their samples are among the 6.
  EXPECT_EQ(summary.span.last, 100U);
  EXPECT_EQ(summary.repeated_tile, 4U);
  const auto odd = summary.odd_samples.notes();
  ASSERT_EQ(odd.size(), 1U);
  EXPECT_EQ(odd[0].oddity, zp::SampleOddity::Overlapping);
  EXPECT_EQ(odd[0].count, 3U);
}

// Kernels, operations, phases and epochs that vary within and across
// tiles, in enough tiles that every thread count splits them differently.
zp::ProfileReport varied_report() {
  zp::ProfileReport report;
  const char* const kernels[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", ""};
  for (std::uint32_t t = 0; t < 700; ++t) {
    // 701 is prime, so multiplying by 37 gives 700 different tile numbers in scrambled order.
    // Report order and number order thus differ, and no tile is repeated.
    auto& tile = report.tiles.emplace_back(zp::TileProfile{.physical_tile = (t * 37) % 701});
    std::uint32_t at = 0xFFFF'0000u + t * 3;
    // Tiles have 3 to 15 samples, so equal numbers of tiles carry unequal amounts of work.
    for (std::uint32_t s = 0; s < 3 + t % 13; ++s) {
      const std::uint32_t cycles = 1 + (t * 7 + s * 13) % 97;
      tile.samples.push_back({.step = {.phase = s % 5,
                                       .epoch = t / 100 + s * 1000,
                                       .operation = s % 2 == 0 ? "even" : "odd",
                                       .kind = static_cast<zp::ProfileStepKind>(s % 4),
                                       .kernel = kernels[(t + s) % std::size(kernels)]},
                              .start_cycle = at,
                              .end_cycle = at + cycles});
      // Each sample starts 0 to 2 cycles after the one before it ends, so none overlap.
      at += cycles + s % 3;
    }
  }
  return report;
}

TEST(SummaryTest, GivesTheSameResultOnEveryThreadCount) {
  const Held run = held(varied_report());
  std::vector<Grouping> all;
  for (const GroupingInfo& g : groupings) all.push_back(g.grouping);
  // One thread gives the reference. The check on its number of groups below keeps an empty result
  // of a failed summary from being compared with another empty one.
  const RunSummary expected = summarized(run.view, all, {.threads = 1});
  ASSERT_EQ(expected.groups.size(), all.size());
  EXPECT_GT(expected.groups[1].rows.size(), 600U);  // by tile
  for (const unsigned threads : {2U, 3U, 8U, 0U}) {
    SCOPED_TRACE(threads);
    const RunSummary got = summarized(run.view, all, {.threads = threads});
    ASSERT_EQ(got.groups.size(), all.size());
    for (std::size_t g = 0; g < all.size(); ++g) {
      // Rows are compared in order, so rows that tie on cycles must also come out the same way on
      // every thread count.
      EXPECT_EQ(figures(got.groups[g].rows), figures(expected.groups[g].rows)) << info(all[g]).name;
    }
    EXPECT_EQ(std::tie(got.span.samples, got.span.first, got.span.last),
              std::tie(expected.span.samples, expected.span.first, expected.span.last));
  }
}

// Name and grouping must lead to each other both ways. Lookup is exact: a capital letter, a plural
// or an empty name finds nothing.
TEST(GroupingTest, NamesEachGroupingOnce) {
  for (const GroupingInfo& g : groupings) {
    SCOPED_TRACE(std::string(g.name));
    EXPECT_EQ(grouping_named(g.name), g.grouping);
    EXPECT_EQ(info(g.grouping).name, g.name);
  }
  for (const std::string_view name : {"", "Kind", "barrier", "path", "kinds"}) EXPECT_FALSE(grouping_named(name));
  EXPECT_TRUE(info(Grouping::Epoch).numeric);
  EXPECT_FALSE(info(Grouping::Kernel).numeric);
}

// Durations counted while few are distinct, and kept whole past that, give
// the same percentiles as the durations themselves: kernels of 1, 16 and 17
// distinct durations and of many, spread over tiles of unequal sizes so that
// the walk's chunks meet them counted and kept, and merge them both ways.
TEST(SummaryTest, FewAndManyDistinctDurationsGiveExactPercentiles) {
  // The second field is an upper bound on the kernel's distinct durations. The kernels of 16 and
  // 17 lie one apart, on either side of the edge under test.
  struct Kernel {
    std::string name;
    std::uint32_t distinct;
  };
  const std::vector<Kernel> kernels = {{"one", 1}, {"sixteen", 16}, {"seventeen", 17}, {"many", 5'000}};
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  std::map<std::string, std::vector<std::uint32_t>> durations;
  // A fixed start makes the sequence the same on each run. The multiplication wraps modulo 2^32,
  // as unsigned arithmetic does, and the shift by 8 below drops the low bits, which repeat soonest
  // in a generator of this kind.
  std::uint32_t state = 12345;
  for (std::uint32_t t = 0; t < 700; ++t) {
    zp::TileProfile tile{.physical_tile = t};
    std::uint32_t at = 0;
    for (std::uint32_t s = 0; s < 3 + t % 11; ++s) {
      state = state * 1103515245 + 12345;
      // Tiles of the first hundred see only the first three distinct durations of each kernel.
      const Kernel& k = kernels[(t + s) % kernels.size()];
      // Durations step by 7 from 10: the kernel of 16 can have 10, 17 and so on up to 115. In the
      // first hundred tiles only 10, 17 and 24 can occur, so chunks there see few distinct values
      // even for "many".
      const std::uint32_t cycles = 10 + 7 * ((state >> 8) % (t < 100 ? std::min(k.distinct, 3U) : k.distinct));
      tile.samples.push_back({.step = {.kind = zp::ProfileStepKind::Compute, .kernel = k.name},
                              .start_cycle = at,
                              .end_cycle = at + cycles});
      // The same durations are kept aside by kernel, and the expected figures are worked out from
      // them by plain sorting, apart from the summary's own counting.
      durations[k.name].push_back(cycles);
      at += cycles;
    }
    report.tiles.push_back(std::move(tile));
  }
  const Held run = held(report);
  std::vector<RowFigures> expected;
  for (auto& [name, values] : durations) {
    std::uint64_t total = 0;
    for (const std::uint32_t v : values) total += v;
    std::vector<std::uint32_t> sorted = values;
    std::ranges::sort(sorted);
    // The rank counts from 1, hence the 1 taken off for the index: of 16 values, p50 has rank 8
    // and is sorted[7].
    const auto nearest = [&](unsigned percent) { return sorted[nearest_rank(sorted.size(), percent) - 1]; };
    expected.emplace_back(name, values.size(), total, sorted.front(), sorted.back(), nearest(50), nearest(95),
                          nearest(99));
  }
  for (const unsigned threads : {1U, 3U, 8U}) {
    SCOPED_TRACE(threads);
    std::vector<RowFigures> rows =
        figures(summarized(run.view, {Grouping::Kernel}, {.threads = threads}).groups[0].rows);
    // The map yields the expected rows in order of name, while the summary puts kernels with more
    // cycles first, so the rows are sorted by key before comparing.
    std::ranges::sort(rows);
    EXPECT_EQ(rows, expected);
  }
}

}  // namespace
}  // namespace zeb::profile
