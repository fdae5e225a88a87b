// The run's time axis and the walk that feeds analyses on several threads.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/profile/barriers.hpp>
#include <zeb/profile/walk.hpp>

#include "profile/opened_report.hpp"
#include "support/builders.hpp"

namespace zeb::profile {
namespace {

namespace zp = zeb::package;

using zeb::test::OpenedReport;

// The origin is 5,000 cycles before the counter wraps. The tile at index 3 starts at counter 1,000
// after the wrap, which is 5,000 + 1,000 = 6,000 on the axis.
TEST(TimelineTest, PlacesEachTileNearTheOthersAcrossTheCounterWrap) {
  const OpenedReport run = zeb::test::open_report(zeb::test::wrapping_report());
  ASSERT_EQ(run.timeline.tiles(), 16U);
  for (std::size_t t = 0; t < 16; ++t) EXPECT_EQ(run.timeline.first_start(t), t == 3 ? 6'000U : 0U) << t;
  EXPECT_EQ(run.timeline.origin_counter(), 0xFFFF'FFFFu - 4'999);
  EXPECT_FALSE(run.timeline.repeated_tile());
}

// Measuring fills in the span and the odd samples when the timeline is made. The one from
// open_report comes from Timeline::of, which leaves the span empty, as the last line checks.
TEST(TimelineTest, MeasuresTheRunsSpanAndOddSamplesOnEveryThreadCount) {
  const OpenedReport run = zeb::test::open_report(zeb::test::wrapping_report());
  for (const unsigned threads : {1U, 2U, 8U}) {
    const auto measured = Timeline::measured(run.view, threads);
    ASSERT_TRUE(measured);
    ASSERT_TRUE(measured->span());
    EXPECT_EQ(measured->span()->last, 54'000U);
    EXPECT_EQ(measured->span()->first, 0U);
    EXPECT_EQ(measured->span()->samples, 32U);
    EXPECT_TRUE(measured->odd_samples().empty());  // a wrap between tiles is no odd sample
  }
  EXPECT_FALSE(run.timeline.span());
}

TEST(TimelineTest, PlacesATileThatStartedBeforeTheFirstOneBeforeIt) {
  zp::ProfileReport report;
  report.tiles.push_back({.physical_tile = 0, .samples = {{.start_cycle = 100, .end_cycle = 200}}});
  // This counter is 256 short of the wrap. Read as a plain number it would lie about 2^32 cycles
  // after tile 0, but the nearer reading puts it before tile 0 and makes it the origin, though it
  // is second in the report. Its sample runs across the wrap, from 256 before it to 50 after.
  report.tiles.push_back({.physical_tile = 1, .samples = {{.start_cycle = 0xFFFF'FF00u, .end_cycle = 50}}});
  // A tile without samples has no start and must not move the origin.
  report.tiles.push_back({.physical_tile = 2});
  const OpenedReport run = zeb::test::open_report(report);
  EXPECT_EQ(run.timeline.first_start(0), 356U);  // 256 + 100 after tile 1's start
  EXPECT_EQ(run.timeline.first_start(1), 0U);
  EXPECT_EQ(run.timeline.origin_counter(), 0xFFFF'FF00u);
  EXPECT_TRUE(run.timeline.has_samples());
}

TEST(TimelineTest, NamesATileThatTheReportNamesTwice) {
  zp::ProfileReport report;
  // These tiles have no samples: a repeated number is found from the tiles alone.
  for (const std::uint32_t number : {4U, 9U, 7U, 9U, 4U}) report.tiles.push_back({.physical_tile = number});
  EXPECT_EQ(zeb::test::open_report(report).timeline.repeated_tile(), 9U);  // its second naming comes first
  EXPECT_FALSE(zeb::test::open_report(zp::ProfileReport{}).timeline.has_samples());
}

// Cycles by tile, the samples' order within each tile, and the first sample
// seen: what a merge out of tile order would get wrong.
struct Trail {
  // What a part of the walk gathers before the parts are joined. Starts are appended as they come,
  // so their order shows the order in which samples were fed and parts merged.
  struct Partial : SinkPartial {
    std::map<std::uint32_t, std::uint64_t> cycles;
    std::vector<std::uint64_t> starts;
    void sample(const TileSamples& tile, const PlacedSample& s) {
      cycles[tile.physical_tile()] += s.cycles();
      starts.push_back(s.start);
    }
    // Adding cycles gives the same sum in any order, but appending the starts does not: the
    // argument must hold tiles that follow this part's own in the report.
    void merge(Partial&& later) {
      for (const auto& [tile, c] : later.cycles) cycles[tile] += c;
      starts.insert(starts.end(), later.starts.begin(), later.starts.end());
    }
  };
  [[nodiscard]] Partial partial() const { return {}; }
  // Tiles outside the walk's selection are not wanted, so their samples do not reach the partial.
  [[nodiscard]] bool wants(const TileSamples& tile) const { return tile.selected(); }
  [[nodiscard]] Partial finish(Partial&& all) const { return std::move(all); }
};

zp::ProfileReport many_tiles(std::uint32_t tiles) {
  zp::ProfileReport report;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    // Numbers run down from the count to 1, so an order by tile number would be the reverse of
    // report order and would show.
    auto& tile = report.tiles.emplace_back(zp::TileProfile{.physical_tile = tiles - t});
    std::uint32_t at = t * 7;
    // Tiles have 1 to 5 samples. The third lasts 12 cycles and the fourth starts 5 after it, so
    // they overlap by 7, in the two tiles out of five that have a fourth sample.
    for (std::uint32_t s = 0; s < 1 + t % 5; ++s) {
      tile.samples.push_back({.start_cycle = at, .end_cycle = at + 10 + s});
      at += s == 2 ? 5 : 20;  // the third sample overlaps the fourth
    }
  }
  return report;
}

TEST(WalkTest, GivesTheSameResultsOnEveryThreadCount) {
  const OpenedReport run = zeb::test::open_report(many_tiles(1'000));
  Walk serial(run.view, run.timeline, {.threads = 1});
  const auto [expected] = serial.run(Trail{});
  const auto expected_odd = serial.odd_samples().notes();
  // 1,000 tiles make 200 of each size from 1 to 5 samples: 200 x 15 = 3,000 starts.
  ASSERT_EQ(expected.starts.size(), 3'000U);
  ASSERT_EQ(expected_odd.size(), 1U);
  // The overlaps share one note, which names the first tile that had one. That tile is at index 3,
  // so its number is 1,000 - 3.
  EXPECT_EQ(expected_odd[0].tile, 997U);  // report order: the first tile with four samples
  for (const unsigned threads : {2U, 3U, 8U, 0U}) {
    Walk walk(run.view, run.timeline, {.threads = threads});
    const auto [got, again] = walk.run(Trail{}, Trail{});  // two sinks fed by one walk
    EXPECT_EQ(got.cycles, expected.cycles) << threads;
    EXPECT_EQ(again.starts, expected.starts) << threads;
    EXPECT_EQ(got.starts, expected.starts) << threads;
    const auto odd = walk.odd_samples().notes();
    ASSERT_EQ(odd.size(), 1U);
    EXPECT_EQ(odd[0].tile, expected_odd[0].tile);
    EXPECT_EQ(odd[0].count, expected_odd[0].count);
  }
}

// The first function makes a value for each tile, possibly on several threads, and the second
// takes the values in report order. The second appends to a plain vector without a lock, so this
// test relies on its calls not overlapping.
TEST(WalkTest, InOrderConsumesTheSelectedTilesInReportOrder) {
  const OpenedReport run = zeb::test::open_report(many_tiles(300));
  for (const unsigned threads : {1U, 2U, 8U}) {
    Walk walk(run.view, run.timeline, {.threads = threads, .selection = {.tiles = {{10, 200}}}});
    std::vector<std::uint32_t> order;
    walk.in_order([](const TileSamples& tile) { return tile.physical_tile(); },
                  [&](std::uint32_t tile) { order.push_back(tile); });
    // The range 10 to 200 includes both ends, which makes 191 tiles. Numbers fall along the
    // report, so 200 comes first and 10 last.
    ASSERT_EQ(order.size(), 191U) << threads;
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], 200 - i);
  }
}

// Covers a throw from the maker and then one from the consumer. Both calls use the same walk, so
// it must still run after the first has thrown.
TEST(WalkTest, ThrowsWhatASinkThrewOnceEveryThreadStopped) {
  const OpenedReport run = zeb::test::open_report(many_tiles(500));
  for (const unsigned threads : {1U, 4U}) {
    Walk walk(run.view, run.timeline, {.threads = threads});
    EXPECT_THROW(walk.in_order(
                     [](const TileSamples& tile) {
                       if (tile.index() == 250) throw std::runtime_error("made");
                       return 0;
                     },
                     [](int) {}),
                 std::runtime_error);
    EXPECT_THROW(walk.in_order([](const TileSamples& tile) { return tile.index(); },
                               [](std::size_t index) {
                                 if (index == 100) throw std::runtime_error("consumed");
                               }),
                 std::runtime_error);
  }
}

// A maker that throws late, while others wait for room ahead of it, stops
// them all (ctest's time limit is what a hang would meet).
TEST(WalkTest, AMakerThatThrowsWhileOthersWaitStopsThemAll) {
  const OpenedReport run = zeb::test::open_report(many_tiles(200));
  Walk walk(run.view, run.timeline, {.threads = 3});
  EXPECT_THROW(walk.in_order(
                   [](const TileSamples& tile) {
                     // Values are consumed in report order, so nothing can be taken until tile 0
                     // is made. The sleep gives the other threads time to use up the room, set by
                     // the small last argument below, and start waiting before the throw.
                     if (tile.index() == 0) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       throw std::runtime_error("made late");
                     }
                     return tile.index();
                   },
                   [](std::size_t) {}, 4),
               std::runtime_error);
}

// The view has 1 tile and the timeline 50. The walk's constructor throws on the mismatch, while
// analyse_barriers gives it back as an error with a message.
TEST(WalkTest, RefusesAnotherReportsTimeline) {
  const OpenedReport small = zeb::test::open_report(many_tiles(1));
  const OpenedReport big = zeb::test::open_report(many_tiles(50));
  EXPECT_THROW(Walk(small.view, big.timeline, {}), std::invalid_argument);
  const auto refused = analyse_barriers(small.view, big.timeline);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("the timeline is of another report"), std::string::npos);
}

}  // namespace
}  // namespace zeb::profile
