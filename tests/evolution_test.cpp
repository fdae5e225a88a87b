// Messages of newer and older writers: both read everywhere; what a newer
// writer added is found and named, never taken for a difference of kind.
#include <cstring>

#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "support/evolution.hpp"

namespace zp = zeb::package;

TEST(Evolution, NewerPackagesReadAndSayWhatTheyCarryBeyondUs) {
  const zp::Application app = zeb::test::full_application();
  const auto newer = zeb::test::newer_package(app);
  EXPECT_EQ(zp::identify(newer).kind, zp::ContentKind::ApplicationPackage);
  const auto read = zp::Application::read(newer);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, app);
  const auto view = zp::ApplicationView::open(newer);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->unknown_fields(), std::optional<std::string>(""));  // the root's build id comes first

  // Larger structs whose added fields are unset carry nothing more.
  const auto zeros = zp::ApplicationView::open(zeb::test::newer_package(app, false));
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(zeros->unknown_fields(), std::nullopt);
  EXPECT_EQ(zp::ApplicationView::open(zeb::test::package_bytes(app))->unknown_fields(), std::nullopt);
}

// A pointer where our schema has none is not checked when a view opens, and
// a far one may lead to no segment: that is content all the same, and the
// view's bytes stay as good as they were.
TEST(Evolution, AnUnknownPointerThatLeadsNowhereIsContentNotAFault) {
  auto newer = zeb::test::newer_package(zeb::test::full_application());
  const auto word = [&](std::size_t index) { return newer.data() + index * 8; };
  std::uint32_t segments = 0, root_offset = 0;
  std::uint16_t data_words = 0, pointers = 0;
  std::memcpy(&segments, word(0), 4);
  ASSERT_EQ(segments, 0u) << "one segment";
  std::memcpy(&root_offset, word(1), 4);
  std::memcpy(&data_words, word(1) + 4, 2);
  std::memcpy(&pointers, word(1) + 6, 2);
  constexpr std::uint16_t ours = 10;  // Application's pointer fields
  ASSERT_GT(pointers, ours);
  // The root's first unknown pointer: a far pointer (kind 2) into segment 9.
  const std::uint64_t far = 2 | (std::uint64_t{9} << 32);
  std::memcpy(word(2 + (root_offset >> 2) + data_words + ours), &far, 8);

  const auto view = zp::ApplicationView::open(newer);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->unknown_fields(), std::optional<std::string>(""));
  EXPECT_TRUE(view->intact().has_value());
  EXPECT_TRUE(view->to_records().has_value());
}

TEST(Evolution, NewerReportsAreReports) {
  const zp::ProfileReport report = zeb::test::full_report();
  const auto newer = zeb::test::newer_report(report);
  EXPECT_EQ(zp::identify(newer).kind, zp::ContentKind::ProfileReport);
  const auto read = zp::ProfileReport::read(newer);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, report);
  EXPECT_EQ(zp::ProfileReportView::open(newer)->unknown_fields(), std::optional<std::string>(""));
  EXPECT_EQ(zp::ProfileReportView::open(zeb::test::report_bytes(report))->unknown_fields(), std::nullopt);
}

// `tiles` tiles of 1,000 samples each, every step with an operation, a
// kernel and a metadata entry: 100 tiles make a report big enough for the
// opening check and the newer-fields search on several threads.
namespace {

zp::ProfileReport thousand_samples_a_tile(std::uint32_t tiles) {
  zp::ProfileReport report{.clock_hz = 1'000'000, .tiles = {}};
  for (std::uint32_t t = 0; t < tiles; ++t) {
    zp::TileProfile tile{.physical_tile = t, .samples = {}};
    for (std::uint32_t s = 0; s < 1000; ++s) {
      tile.samples.push_back({.step = {.local_index = s, .operation = "op", .kernel = "k", .metadata = {{"a", "b"}}},
                              .start_cycle = s,
                              .end_cycle = s + 1});
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

}  // namespace

// A big report's tiles are looked at on several threads: the first tile in
// order that carries more is named, whichever thread met it, and a report
// whose tiles carry nothing more says so.
TEST(Evolution, NewerFieldsDeepInABigReportNameTheFirstTile) {
  const zp::ProfileReport report = thousand_samples_a_tile(100);
  const struct {
    std::vector<std::size_t> noted;
    std::optional<std::string> named;
  } cases[] = {{{80, 37, 99}, "tiles[37]"}, {{99}, "tiles[99]"}, {{0, 1}, "tiles[0]"}, {{}, std::nullopt}};
  for (const auto& c : cases) {
    const auto bytes = zeb::test::newer_report_tiles(report, c.noted);
    ASSERT_GT(bytes.size(), std::size_t{8} << 20) << "big enough for the check on several threads";
    const auto view = zp::ProfileReportView::open(bytes);
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->unknown_fields(), c.named);
  }
}

// Below tiles and samples of our own layout, one step (or one of its
// metadata entries) of a newer writer is found, in small and big reports:
// the opening check, which saw every struct, must not vouch for them.
TEST(Evolution, NewerFieldsOfOneStepAreFound) {
  for (const std::uint32_t tiles : {2u, 100u}) {
    const zp::ProfileReport report = thousand_samples_a_tile(tiles);
    const struct {
      bool in_metadata;
      std::string named;
    } cases[] = {{false, "tiles[1].samples[7].step"}, {true, "tiles[1].samples[7].step.metadata[0]"}};
    for (const auto& c : cases) {
      const auto bytes = zeb::test::newer_report_step(report, 1, 7, c.in_metadata);
      const auto view = zp::ProfileReportView::open(bytes);
      ASSERT_TRUE(view.has_value()) << view.error();
      EXPECT_EQ(view->unknown_fields(), std::optional<std::string>(c.named)) << tiles << " tiles";
    }
    EXPECT_EQ(zp::ProfileReportView::open(zeb::test::report_bytes(report))->unknown_fields(), std::nullopt);
  }
}

TEST(Evolution, OlderPackagesReadWithDefaults) {
  const auto older = zeb::test::older_package();
  EXPECT_EQ(zp::identify(older).kind, zp::ContentKind::ApplicationPackage);
  const auto read = zp::Application::read(older);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->compiler_version, "zebcc 0.9");
  ASSERT_EQ(read->tiles.size(), 1u);
  EXPECT_EQ(read->tiles[0].segments[0].flags, 0u);
  EXPECT_EQ(read->tiles[0].segments[0].data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(read->host_exchange.calls.size(), 1u);
  EXPECT_EQ(read->host_exchange.calls[0].invocations, 1u) << "absent, the schema's default";
  EXPECT_EQ(read->host_exchange.calls[0].command, 5u);
  EXPECT_TRUE(read->entry_points.empty() && read->device_config_writes.empty() && read->profile_tiles.empty());
  const auto view = zp::ApplicationView::open(older);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(*view->to_records(), *read);
  EXPECT_EQ(view->unknown_fields(), std::nullopt);
}
