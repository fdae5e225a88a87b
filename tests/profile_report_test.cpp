// Profile reports: round trips, boundary values, version and kind refusals.
#include <functional>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "differential.hpp"
#include "support/builders.hpp"
#include "support/log_capture.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;
using zeb::test::invalid_message;
using zeb::test::report_bytes;

// Each report is read back through both overloads, byte vector and stream, and must equal the
// value that was written. The log capture is declared before anything is encoded, so a message
// from any of these writes or reads would show up in the final check.
TEST(ProfileReport, RoundTrips) {
  zeb::test::LogCapture log;
  std::vector<zp::ProfileReport> reports = {zp::ProfileReport{}, zeb::test::full_report()};
  // Both ends of the 64-bit range are tried, so a clock rate that was narrowed on the way, or a
  // zero treated as missing, would break the equality below.
  for (std::uint64_t clock : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
    zp::ProfileReport report = zeb::test::full_report();
    report.clock_hz = clock;
    reports.push_back(report);
  }
  for (const zp::ProfileReport& report : reports) {
    SCOPED_TRACE(report.clock_hz);
    const auto bytes = report_bytes(report);
    const auto read = zp::ProfileReport::read(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, report);
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    const auto streamed = zp::ProfileReport::read(stream);
    ASSERT_TRUE(streamed.has_value()) << streamed.error();
    EXPECT_EQ(*streamed, report);
  }
  EXPECT_TRUE(log.events().empty()) << "the profile codec logs nothing";
}

TEST(ProfileReport, VersionsOneToThreeReadAlike) {
  // The accepted range is 1 to 3. The list covers it, its two neighbours 0 and 4, and the largest
  // 32-bit value.
  for (std::uint32_t version : {0u, 1u, 2u, 3u, 4u, 0xffffffffu}) {
    SCOPED_TRACE(version);
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<zp::wire::Profile>();
    root.setSchemaVersion(version);
    root.setClockHz(5);
    // The tile's sample list is left unset. Cap'n Proto reads a null list pointer as an empty
    // list, hence the empty samples expected below.
    root.initTiles(1)[0].setPhysicalTile(2);
    const auto read = zp::ProfileReport::read(zeb::test::framed(message));
    if (version >= 1 && version <= 3) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, (zp::ProfileReport{.clock_hz = 5, .tiles = {{.physical_tile = 2, .samples = {}}}}));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(invalid_message(read.error()), "unsupported profile schema version " + std::to_string(version));
    }
  }
  // A root without a data section reads version 0.
  const std::vector<std::uint8_t> no_data{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto read = zp::ProfileReport::read(no_data);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(invalid_message(read.error()), "unsupported profile schema version 0");
}

// The version is checked first, whatever the root holds (only a root whose
// version passes is refused as a package by its shape). Views open exactly
// as the reads do.
TEST(ProfileReport, VersionIsCheckedBeforeTheRootsShape) {
  // Builds a message whose version is fixed at 9 before the callback shapes the rest of the root,
  // so each case differs only in what lies beside the version.
  const auto version_9 = [](const std::function<void(zp::wire::Profile::Builder)>& edit) {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<zp::wire::Profile>();
    root.setSchemaVersion(9);
    edit(root);
    return zeb::test::framed(message);
  };
  auto stray_tiles = version_9([](zp::wire::Profile::Builder r) { r.initTiles(1); });
  // The root's pointer is overwritten in the finished bytes, since a builder hands out only
  // pointers that stay inside their segments.
  zeb::test::set_root_pointer(stray_tiles, 0, zeb::test::list_past_segment(7, 2));
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> refused = {
      {"tiles out of their segment", stray_tiles},
      {"tiles a list of bytes", version_9([](zp::wire::Profile::Builder r) {
         // Going through the untyped pointer section puts a text, which is a list of bytes, where
         // the typed setter would accept only a list of tiles.
         capnp::toAny(r).getPointerSection()[0].setAs<capnp::Text>("zebcc");
       })},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    const auto read = zp::ProfileReport::read(bytes);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(invalid_message(read.error()), "unsupported profile schema version 9");
    EXPECT_EQ(zeb::testing::report_view_disagreement(bytes), "");
  }
}

TEST(ProfileReport, OutOfSchemaKindIsSchemaEnum) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<zp::wire::Profile>();
  root.setSchemaVersion(3);
  auto samples = root.initTiles(1)[0].initSamples(2);
  // A valid kind comes first, so the reader has to look past the first sample to find the bad one.
  samples[0].initStep().setKind(zp::wire::StepKind::IDLE);
  samples[1].initStep().setKind(static_cast<zp::wire::StepKind>(7));
  const auto read = zp::ProfileReport::read(zeb::test::framed(message));
  ASSERT_FALSE(read.has_value());
  ASSERT_TRUE(std::holds_alternative<zp::PackageError::SchemaEnum>(read.error().value)) << read.error();
  // The error carries the raw number found in the message, here 7, although no enumerator has that
  // value.
  EXPECT_EQ(std::get<zp::PackageError::SchemaEnum>(read.error().value).value, 7);
}

TEST(ProfileReport, NullStepReadsAsDefaultStep) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<zp::wire::Profile>();
  root.setSchemaVersion(3);
  auto sample = root.initTiles(1)[0].initSamples(1)[0];
  // The step is never initialised, so its pointer stays null and reads as all defaults. The start,
  // 9, lies after the end, 3, and the read still succeeds: the reader does not require samples to
  // run forwards.
  sample.setStartCycle(9);
  sample.setEndCycle(3);
  const auto read = zp::ProfileReport::read(zeb::test::framed(message));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->tiles[0].samples[0], (zp::CycleSample{.step = {}, .start_cycle = 9, .end_cycle = 3}));
}

TEST(ProfileReport, BadTextIsUtf8) {
  zp::ProfileReport report = zeb::test::full_report();
  // The marker and its replacement are both two bytes long, so the patch leaves every size and
  // pointer in the message intact. 0xed opens a three-byte UTF-8 sequence, and the text ends right
  // after it, so the value is malformed.
  report.tiles[1].samples[2].step.metadata[0].value = "v#";
  auto bytes = report_bytes(report);
  zeb::test::patch_bytes(bytes, "v#", "v\xed");
  const auto read = zp::ProfileReport::read(bytes);
  ASSERT_FALSE(read.has_value());
  ASSERT_TRUE(std::holds_alternative<zp::PackageError::Utf8>(read.error().value)) << read.error();
}

TEST(ProfileReport, EveryTruncationIsACapnpError) {
  const auto bytes = report_bytes(zeb::test::full_report());
  // Lengths run from 0 to one byte short of the whole, so the empty input and cuts in the middle
  // of a word are covered, while the complete message is left out.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const auto read = zp::ProfileReport::read(std::span(bytes).first(length));
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(std::holds_alternative<zp::PackageError::Capnp>(read.error().value)) << read.error();
  }
}
