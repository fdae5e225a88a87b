// Samples that no plausible run gives (a start before the previous one, a
// step that ends before it starts, a start before the previous end) are
// still read as counter wraps, but every command that reads samples says so
// once, naming the first of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Tile 3 goes back by 100 cycles at its second sample (and again at its
// fourth); tile 4's first sample ends before it starts (its second, inside
// that long step, is not an overlap of its own); tile 5's second sample
// starts 8 cycles before the end of its first, which spans the counter's
// wrap, and its fourth 8 before the third's; tile 7 wraps as a counter
// does, which is no oddity.
zp::ProfileReport odd_report() {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  const auto sample = [](std::uint32_t start, std::uint32_t end) {
    return zp::CycleSample{.step = {.operation = "op", .kind = zp::ProfileStepKind::Compute, .kernel = "k"},
                           .start_cycle = start,
                           .end_cycle = end};
  };
  report.tiles.push_back(
      {.physical_tile = 3, .samples = {sample(200, 300), sample(100, 200), sample(300, 400), sample(250, 260)}});
  report.tiles.push_back({.physical_tile = 4, .samples = {sample(100, 50), sample(200, 300)}});
  report.tiles.push_back(
      {.physical_tile = 5,
       .samples = {sample(0xfffffff0, 0x10), sample(0x8, 0x20), sample(0x20, 0x30), sample(0x28, 0x30)}});
  report.tiles.push_back({.physical_tile = 7, .samples = {sample(0xffffff00, 0xffffff80), sample(0x10, 0x20)}});
  return report;
}

}  // namespace

TEST(ZebpkgOddSamples, EveryCommandThatReadsSamplesSaysSoOnce) {
  ScratchDir dir;
  const auto path = dir.path("odd.zprof");
  ASSERT_TRUE(odd_report().write_file(path).has_value());
  const std::string backwards =
      "tile 3, sample 1: starts at cycle 100, 100 cycles before the previous sample's start 200; read as a counter "
      "wrap, 4294967196 cycles later (2 such samples in all)";
  const std::string reversed =
      "tile 4, sample 0: ends at cycle 50, before its start 100; read as a step of "
      "4294967246 cycles";
  const std::string overlapping =
      "tile 5, sample 1: starts at cycle 8, 8 cycles before the previous sample's end 16; read as overlapping it, "
      "those cycles counted in both (2 such samples in all)";
  const std::vector<std::vector<std::string>> commands = {
      {"profile", "summary", path},
      {"profile", "info", path},
      {"profile", "pprof", path, "-o", dir.path("odd.pb.gz")},
      {"profile", "heatmap", path, "-o", dir.path("odd.png")},
      {"profile", "trace", path, "-o", dir.path("odd.json")},
      {"profile", "trace", path, "-o", dir.path("odd.pftrace")},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1] + " " + command.back());
    const auto run = run_zebpkg(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(occurrences(run.err, backwards), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, reversed + "\n"), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, overlapping), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, "before the previous sample's end"), 1u) << run.err;
    EXPECT_EQ(run.err.find("tile 7"), std::string::npos) << run.err;
  }
  // profile diff speaks of each run.
  const auto diff = run_zebpkg({"profile", "diff", path, path});
  EXPECT_EQ(diff.status, 0);
  EXPECT_EQ(occurrences(diff.err, backwards), 2u) << diff.err;
  EXPECT_EQ(occurrences(diff.err, overlapping), 2u) << diff.err;
  // -q silences it, as every warning.
  EXPECT_EQ(run_zebpkg({"-q", "profile", "summary", path}).err, "");
}
