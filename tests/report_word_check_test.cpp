// The opening check's fast path, which reads a report's words directly: it
// passes what writers write (so that it is the path taken), leaves to the
// message layer whatever the layer might refuse, and never passes what the
// layer refuses, nor a report whose check the layer would charge more words
// of traversal allowance than it counted.
#include <gtest/gtest.h>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include <zeb/package.hpp>

#include "crafted.hpp"
#include "internal/message_io.hpp"
#include "internal/report_reader.hpp"
#include "internal/report_word_check.hpp"
#include "internal/wire_codec.hpp"
#include "mutator.hpp"
#include "profile.capnp.h"
#include "read_oracle.hpp"
#include "support/builders.hpp"
#include "support/evolution.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;
namespace zi = zeb::package::internal;

namespace {

kj::ArrayPtr<const capnp::word> words_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / sizeof(capnp::word)};
}

// The message layer's in-order check, under `limit` words of allowance
// (the read's own when 0); its message-layer faults as a failure.
bool layer_passes(const std::vector<std::uint8_t>& bytes, std::uint64_t limit = 0) {
  try {
    capnp::ReaderOptions options = zi::bounded_reader_options(bytes.size() / 8);
    if (limit != 0) options.traversalLimitInWords = limit;
    capnp::FlatArrayMessageReader reader(words_of(bytes), options);
    return zi::check_report(reader.getRoot<zp::wire::Profile>()).has_value();
  } catch (const kj::Exception&) {
    return false;
  }
}

// `report` written with segments of `segment_words` each (larger objects
// get one of their own): pointers across segments are far, and an object
// that fills its segment leaves no room for a landing pad there.
std::vector<std::uint8_t> in_small_segments(const zp::ProfileReport& report, unsigned segment_words) {
  capnp::MallocMessageBuilder message(segment_words, capnp::AllocationStrategy::FIXED_SIZE);
  auto root = message.initRoot<zp::wire::Profile>();
  root.setSchemaVersion(zp::format::profile_schema_version);
  zi::write_record(root, report);
  return zeb::test::framed(message);
}

zp::ProfileReport varied_report(std::uint32_t samples = 40) {
  zp::ProfileReport report = zeb::test::full_report();
  zp::TileProfile tile{.physical_tile = 77, .samples = {}};
  for (std::uint32_t s = 0; s < samples; ++s) {
    tile.samples.push_back({.step = {.local_index = s,
                                     .operation = s % 3 == 0 ? "" : "matmul \xce\xbb",
                                     .kind = static_cast<zp::ProfileStepKind>(s % 4),
                                     .kernel = std::string(s, 'k'),
                                     .metadata = {{"block", std::to_string(s)}, {"", ""}}},
                            .start_cycle = s * 10,
                            .end_cycle = s * 10 + 5});
  }
  report.tiles.push_back(std::move(tile));
  return report;
}

}  // namespace

TEST(ReportWordCheck, PassesWhatWritersWrite) {
  const zp::ProfileReport report = varied_report();
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"written", zeb::test::report_bytes(report)},
      {"no tiles", zeb::test::report_bytes(zp::ProfileReport{})},
      {"a newer writer's", zeb::test::newer_report(report)},
      {"small segments", in_small_segments(report, 8)},
      {"one-word segments", in_small_segments(report, 1)},
      {"the root behind a two-word landing pad",
       zeb::testing::root_behind_two_word_pad(zeb::test::report_bytes(report))},
      {"steps without texts",
       [] {
         capnp::MallocMessageBuilder message;
         auto root = message.initRoot<zp::wire::Profile>();
         root.setSchemaVersion(zp::format::profile_schema_version);
         root.initTiles(1)[0].initSamples(2)[1].initStep().setKind(zp::wire::StepKind::COMPUTE);
         return zeb::test::framed(message);
       }()},
  };
  std::uint64_t far = 0, double_far = 0;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    for (const unsigned threads : {1U, 3U}) {
      const zi::ReportWordCheck checked = zi::check_report_words(words_of(bytes), threads);
      ASSERT_TRUE(checked.passed);
      // What it counted is enough allowance for the layer's check.
      EXPECT_TRUE(layer_passes(bytes, checked.counted_words));
      far += checked.far_pointers;
      double_far += checked.double_far_pointers;
    }
    EXPECT_TRUE(zp::ProfileReport::read(bytes).has_value());
  }
  EXPECT_GT(far, 0U);
  EXPECT_GT(double_far, 0U);
}

// Threads claim runs of neighbouring tiles: whatever the count, each tile
// is read exactly once (the words counted agree with one thread's), and a
// bad text fails the check wherever it lies, the last, shorter run included.
TEST(ReportWordCheck, ReadsEveryTileOnceInRunsOfTiles) {
  zp::ProfileReport report;
  for (std::uint32_t t = 0; t < 203; ++t) {
    zp::ProfileReport one = varied_report(3);
    one.tiles[0].physical_tile = t;
    report.tiles.push_back(std::move(one.tiles[0]));
  }
  const auto bytes = zeb::test::report_bytes(report);
  const std::uint64_t alone = zi::check_report_words(words_of(bytes), 1).counted_words;
  for (const unsigned threads : {2U, 3U, 8U}) {
    SCOPED_TRACE(threads);
    const zi::ReportWordCheck checked = zi::check_report_words(words_of(bytes), threads);
    EXPECT_TRUE(checked.passed);
    EXPECT_EQ(checked.counted_words, alone);
  }
  for (const std::uint32_t bad : {0U, 101U, 202U}) {
    SCOPED_TRACE(bad);
    zp::ProfileReport marked = report;
    marked.tiles[bad].samples[1].step.kernel = "MARK#";
    auto bad_bytes = zeb::test::report_bytes(marked);
    zeb::test::patch_bytes(bad_bytes, "MARK#", "MARK\xf8");
    for (const unsigned threads : {1U, 3U, 8U})
      EXPECT_FALSE(zi::check_report_words(words_of(bad_bytes), threads).passed);
  }
}

TEST(ReportWordCheck, LeavesToTheMessageLayerWhatItMayRefuse) {
  const auto with_kernel = [](std::string_view written, std::string_view patched) {
    zp::ProfileReport report = varied_report();
    report.tiles.back().samples[7].step.kernel = std::string(written);
    auto bytes = zeb::test::report_bytes(report);
    zeb::test::patch_bytes(bytes, written, patched);
    return bytes;
  };
  const auto unknown_kind = [] {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<zp::wire::Profile>();
    root.setSchemaVersion(zp::format::profile_schema_version);
    auto step = root.initTiles(1)[0].initSamples(1)[0].initStep();
    step.setKind(static_cast<zp::wire::StepKind>(9));
    return zeb::test::framed(message);
  };
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"a kernel that is not UTF-8", with_kernel("MARK#", "MARK\xf8")},
      {"a text without its NUL", with_kernel("MARKED", "MARKED")},
      {"a step kind past the four", unknown_kind()},
  };
  // The text's NUL goes: the byte after "MARKED" in the message.
  {
    auto& bytes = cases[1].second;
    const std::string_view mark = "MARKED";
    const auto at = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
    ASSERT_NE(at, bytes.end());
    *(at + static_cast<std::ptrdiff_t>(mark.size())) = 'x';
  }
  for (const auto& input : zeb::testing::crafted_inputs()) {
    if (input.is_report) cases.emplace_back(input.name, input.bytes);
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(layer_passes(bytes));
    for (const unsigned threads : {1U, 2U}) EXPECT_FALSE(zi::check_report_words(words_of(bytes), threads).passed);
  }
}

// Whatever bytes it is given, a pass means the layer's check passes on the
// allowance counted, and so does a read.
TEST(ReportWordCheck, NeverPassesWhatTheLayerRefuses) {
  const zp::ProfileReport report = varied_report(8);
  for (const auto& original : {zeb::test::report_bytes(report), in_small_segments(report, 8)}) {
    std::uint64_t passed = 0;
    const auto expect_sound = [&](const std::vector<std::uint8_t>& bytes) {
      const zi::ReportWordCheck checked = zi::check_report_words(words_of(bytes), 2);
      if (!checked.passed) return;
      ++passed;
      EXPECT_TRUE(layer_passes(bytes, checked.counted_words));
      const auto read = zp::ProfileReport::read(bytes);
      EXPECT_TRUE(read.has_value()) << read.error().message() << " size " << bytes.size();
    };
    for (std::size_t bit = 0; bit < original.size() * 8; ++bit) {
      auto bytes = original;
      bytes[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
      SCOPED_TRACE(bit);
      expect_sound(bytes);
    }
    zeb::fuzz::Mutator mutator(20261218);
    for (int round = 0; round < 3000; ++round) {
      auto bytes = original;
      mutator.mutate(bytes, original);
      SCOPED_TRACE(round);
      expect_sound(bytes);
      if (::testing::Test::HasFailure()) return;
    }
    // Most flips land in data the check does not read, and still pass.
    EXPECT_GT(passed, original.size());
  }
}
