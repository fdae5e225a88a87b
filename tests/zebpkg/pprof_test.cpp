// zebpkg profile pprof, read back by the real go tool pprof and protoc: its
// totals agree with profile summary's for the same report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <regex>
#include <sstream>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;
using zeb::test::shell_output;

namespace {

// Debian's copy of the format's definition (golang-github-google-pprof-dev).
constexpr const char* profile_proto_dir = "/usr/share/gocode/src/github.com/google/pprof/proto";

// Standard output of a shell command; fails the test when it does not exit 0.
struct RawTotals {
  // A set, so that a test can compare it whole with the labels it asked for and notice one too
  // many as well as one too few.
  std::set<std::string> labels;  // the keys of the labels seen
  // Sums over the sample lines. nanoseconds stays 0 when those lines carry no third value, so
  // has_time, not a zero here, tells an untimed profile from a timed one.
  std::uint64_t samples = 0, cycles = 0, nanoseconds = 0;
  // Keyed by the label's text: tile 9 is "9", and a caller that holds a number converts it first.
  std::map<std::string, std::uint64_t> cycles_by_kind, cycles_by_tile;
  bool has_time = false;
};

// What `go tool pprof -raw` lists: each sample's values, then its labels.
RawTotals read_raw(const std::string& profile) {
  // The text is read line by line with one piece of state, the cycles of the latest sample. The
  // order of the lines matters: a sample's values come before its labels, so a label is credited
  // with the values last seen.
  RawTotals totals;
  std::istringstream lines(shell_output("go tool pprof -raw " + profile, false));
  // Samples and cycles are required, the time is optional. The third group takes in its leading
  // spaces, which std::stoull skips.
  const std::regex values(R"(^\s+(\d+)\s+(\d+)(\s+\d+)?: )");
  // kind is a text label; tile is a numeric one, which pprof prints with its unit, as in "tile:[9
  // tile]".
  const std::regex kind(R"(kind:\[(\w+)\])"), tile(R"(tile:\[(\d+) tile\])");
  // Lives outside the loop because a sample's labels may stand on a later line than its values.
  std::uint64_t cycles = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // The value's type and unit are looked for on each line; a profile without times does not list
    // them.
    if (line.find("time/nanoseconds") != std::string::npos) totals.has_time = true;
    if (std::regex_search(line, match, values)) {
      cycles = std::stoull(match[2]);
      totals.samples += std::stoull(match[1]);
      totals.cycles += cycles;
      if (match[3].matched) totals.nanoseconds += std::stoull(match[3]);
    }
    if (std::regex_search(line, match, kind)) totals.cycles_by_kind[match[1]] += cycles;
    if (std::regex_search(line, match, tile)) totals.cycles_by_tile[match[1]] += cycles;
    // Only these four keys are looked for. A label added to the command has to be added here too,
    // or the comparison of label sets cannot see it.
    for (const char* key : {"tile", "kind", "phase", "epoch"}) {
      if (line.find(std::string(key) + ":[") != std::string::npos) totals.labels.insert(key);
    }
  }
  return totals;
}

// The parser throws on output that is not JSON, so a command that printed no document fails the
// calling test here instead of giving empty totals.
nlohmann::json summary(const std::string& report, const std::string& by) {
  return nlohmann::json::parse(run_zebpkg({"profile", "summary", "--format", "json", "--by", by, report}).out);
}

// Two tiles whose counter wraps. Tile 0 has steps of 0x80 and 0x20 cycles, the second running
// across the wrap from 0xfffffff0 to 0x10; tile 9 has one of 0x20. By kind that is 128 Compute, 32
// Exchange and 32 Idle, by tile 160 and 32. Tile 9 is second in the list, so a label made from the
// position instead of physical_tile would show.
zp::ProfileReport wrapping_report() {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  const auto sample = [](std::uint32_t start, std::uint32_t end, zp::ProfileStepKind kind) {
    return zp::CycleSample{
        .step = {.operation = "op", .kind = kind, .kernel = "k"}, .start_cycle = start, .end_cycle = end};
  };
  report.tiles.push_back({.physical_tile = 0,
                          .samples = {sample(0xffffff00, 0xffffff80, zp::ProfileStepKind::Compute),
                                      sample(0xfffffff0, 0x10, zp::ProfileStepKind::Exchange)}});
  report.tiles.push_back({.physical_tile = 9, .samples = {sample(0x20, 0x40, zp::ProfileStepKind::Idle)}});
  return report;
}

}  // namespace

// Every choice of labels: the totals, and those by kind and by tile where
// those are labels, as the summary has them; the labels asked for and no others.
TEST(ZebpkgPprof, TotalsAgreeWithTheSummaryAsGoToolPprofReadsThem) {
  ScratchDir dir;
  // A clock of 0 means unknown: cycles can still be counted, but there is no time to write.
  zp::ProfileReport untimed = zp::sample_report();
  untimed.clock_hz = 0;
  const std::pair<std::string, zp::ProfileReport> reports[] = {
      {"sample", zp::sample_report()}, {"wrapping", wrapping_report()}, {"untimed", untimed}};
  // The first of each pair is the value of --labels; the empty one leaves the option out.
  const std::pair<std::string, std::set<std::string>> choices[] = {
      {"", {"tile", "kind"}},  // the default
      {"all", {"tile", "kind", "phase", "epoch"}},
      {"none", {}},
      {"kind,phase", {"kind", "phase"}},
      {"tile", {"tile"}},
  };
  for (const auto& [name, report] : reports) {
    const auto path = dir.path(name + ".zprof");
    ASSERT_TRUE(report.write_file(path).has_value());
    // The summaries do not depend on the labels, so one of each kind serves all the choices below.
    const auto by_kind = summary(path, "kind");
    const auto by_tile = summary(path, "tile");
    // One row for each tile, so that the loop over by_tile further down leaves no tile unchecked.
    ASSERT_EQ(by_tile["rows"].size(), report.tiles.size());
    for (const auto& [choice, labels] : choices) {
      SCOPED_TRACE(name + " --labels " + choice);
      // Each choice overwrites the same file, which is read back before the next one is written.
      const auto profile = dir.path(name + ".pb.gz");
      std::vector<std::string> args{"profile", "pprof", path, "-o", profile};
      if (!choice.empty()) args.insert(args.end(), {"--labels", choice});
      const auto written = run_zebpkg(args);
      ASSERT_EQ(written.status, 0) << written.err;
      EXPECT_EQ(written.err.empty(), report.clock_hz != 0) << written.err;  // untimed: a warning

      const RawTotals totals = read_raw(profile);
      EXPECT_EQ(totals.labels, labels);
      EXPECT_EQ(totals.has_time, report.clock_hz != 0);
      EXPECT_EQ(totals.cycles, by_kind["total_cycles"].get<std::uint64_t>());
      std::uint64_t samples = 0;
      // pprof may merge steps with equal stacks and labels into one sample, so the counts are
      // compared as sums, never as numbers of lines.
      for (const auto& row : by_kind["rows"]) {
        samples += row["count"].get<std::uint64_t>();
        if (labels.contains("kind")) {
          // at() throws for a kind the profile lacks, where operator[] would quietly add a zero.
          EXPECT_EQ(totals.cycles_by_kind.at(row["key"]), row["total_cycles"].get<std::uint64_t>()) << row["key"];
        }
      }
      EXPECT_EQ(totals.samples, samples);
      if (!labels.contains("tile")) continue;
      for (const auto& row : by_tile["rows"]) {
        // The summary's tile key is a JSON number, the map's is text.
        const std::string tile = std::to_string(row["key"].get<std::uint64_t>());
        EXPECT_EQ(totals.cycles_by_tile.at(tile), row["total_cycles"].get<std::uint64_t>()) << tile;
      }
    }
  }
  // sample.zprof is left from the loop above, so the exit status of 2 comes from the label alone;
  // the message has to name "core", the one that is unknown.
  const auto refused = run_zebpkg({"profile", "pprof", dir.path("sample.zprof"), "-o", "-", "--labels", "tile,core"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("core"), std::string::npos) << refused.err;
}

// A profile larger than one compressed piece is several gzip members, which
// go tool pprof reads as one stream: 150,000 steps, each of its own phase.
TEST(ZebpkgPprof, ALargeProfileIsReadWhole) {
  ScratchDir dir;
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  zp::TileProfile tile{.physical_tile = 4};
  // Each step lasts one cycle with a gap of one after it, so samples and cycles must both come to
  // 150,000. The last step ends at cycle 299,999, far from a wrap.
  for (std::uint32_t i = 0; i < 150'000; ++i) {
    tile.samples.push_back({.step = {.local_index = i, .phase = i, .operation = "op", .kernel = "k"},
                            .start_cycle = 2 * i,
                            .end_cycle = 2 * i + 1});
  }
  report.tiles.push_back(std::move(tile));
  const auto path = dir.path("long.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto profile = dir.path("long.pb.gz");
  // All labels are asked for because phase is not among the default ones; without it the steps
  // would merge into one sample and the profile would be small.
  ASSERT_EQ(run_zebpkg({"profile", "pprof", path, "-o", profile, "--labels", "all"}).status, 0);
  // The window setting 31 makes zlib decode exactly one gzip member; what follows it is left in
  // unused_data, and the loop counts members until nothing remains.
  const std::string members = shell_output(
      "python3 -c 'import sys, zlib\n"
      "data, n = open(sys.argv[1], \"rb\").read(), 0\n"
      "while data:\n"
      "    d = zlib.decompressobj(31); d.decompress(data); data, n = d.unused_data, n + 1\n"
      "print(n)' " +
          profile,
      false);
  // With a single member the totals below would say nothing about reading across members.
  EXPECT_GT(std::stoi(members), 1) << "gzip members";
  const RawTotals totals = read_raw(profile);
  // A reader that stopped after the first member would come out short in both sums.
  EXPECT_EQ(totals.samples, 150'000u);
  EXPECT_EQ(totals.cycles, 150'000u);
}

// Two reports that differ only in step lengths become two profiles, and go tool pprof is asked for
// the stacks of one and the difference between both.
TEST(ZebpkgPprof, StacksPutKernelsAboveOperationsAndDiffAgainstABase) {
  ScratchDir dir;
  const auto before = dir.path("before.zprof"), after = dir.path("after.zprof");
  zp::ProfileReport changed = zp::sample_report();
  // Only the ends move, so each step grows by 10 cycles and the total by 10 times the number of
  // steps.
  for (auto& sample : changed.tiles[0].samples) sample.end_cycle += 10;
  ASSERT_TRUE(zp::sample_report().write_file(before).has_value());
  ASSERT_TRUE(changed.write_file(after).has_value());
  for (const auto& path : {before, after})
    ASSERT_EQ(run_zebpkg({"profile", "pprof", path, "-o", path + ".pb.gz"}).status, 0);

  // -traces lists each stack leaf first: an operation, then its kernel.
  const std::string traces = shell_output("go tool pprof -traces " + before + ".pb.gz", false);
  // The first step's names are enough: the kernel must stand on the line right after its
  // operation, with no frame between them.
  const zp::ProfileReport sample = zp::sample_report();
  const auto& first = sample.tiles[0].samples[0].step;
  EXPECT_NE(traces.find(first.operation + "\n             " + first.kernel + "\n"), std::string::npos) << traces;

  // -diff_base: what grew, in cycles.
  const std::string top = shell_output(
      "go tool pprof -top -sample_index=cycles -diff_base " + before + ".pb.gz " + after + ".pb.gz", false);
  // Signed, since a difference of totals may be negative.
  const auto grown = summary(after, "kind")["total_cycles"].get<std::int64_t>() -
                     summary(before, "kind")["total_cycles"].get<std::int64_t>();
  // Settles that the summary sees the growth put in above, before the same number is looked for in
  // pprof's text.
  ASSERT_EQ(grown, 10 * static_cast<std::int64_t>(changed.tiles[0].samples.size()));
  EXPECT_NE(top.find("Showing nodes accounting for " + std::to_string(grown) + "cycles"), std::string::npos) << top;
}

// Checks the bytes themselves: the gzip header first, then the message inside, decoded by protoc.
TEST(ZebpkgPprof, DecodesWithTheFormatsOwnDefinition) {
  ScratchDir dir;
  const auto report = dir.path("run.zprof");
  ASSERT_EQ(run_zebpkg({"profile", "sample", "-o", report}).status, 0);
  // With "-" the profile goes to standard output, which is captured as bytes.
  const auto profile = run_zebpkg({"profile", "pprof", report, "-o", "-"});
  ASSERT_EQ(profile.status, 0) << profile.err;
  ASSERT_GE(profile.out.size(), 2u);
  EXPECT_EQ(profile.out.substr(0, 2), "\x1f\x8b") << "gzip";
  const auto path = dir.path("run.pb.gz");
  {
    // Binary mode and an explicit size, because compressed data may hold zero bytes. The file is
    // closed before the shell command reads it, so nothing is left in a buffer.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(profile.out.data(), 1, profile.out.size(), file);
    std::fclose(file);
  }
  const std::string decoded =
      shell_output(std::string("gunzip -c ") + path + " | protoc --decode=perftools.profiles.Profile -I " +
                       profile_proto_dir + " profile.proto",
                   false);
  EXPECT_NE(decoded.find("string_table: \"cycles\""), std::string::npos) << decoded;
  // protoc prints a field it does not know by its number, such as "15: 3"; the multiline flag lets
  // ^ match at the start of every line.
  EXPECT_FALSE(std::regex_search(decoded, std::regex(R"(^\s*\d+: )", std::regex::multiline)))
      << "a field with a number profile.proto does not define:\n"
      << decoded;
}

// Steps shorter than a nanosecond (one cycle at 1.85 GHz, each of its own
// phase, a label here, so that none aggregate): pprof's time adds up to the summary's
// total time, to the nanosecond, whatever the aggregation; a clock of 1 Hz
// caps times at pprof's largest with a word instead of wrapping them.
TEST(ZebpkgPprof, TimesAddUpToTheSummarysTotal) {
  ScratchDir dir;
  zp::ProfileReport report;
  report.clock_hz = 1'850'000'000;
  // Tile t has 1000 steps of 1 + t cycles, 6000 in all, which is 3243 ns at this clock. Rounding
  // each step by itself would give 1, 1 and 2 ns a step, 4000 ns together, so the remainders have
  // to be carried.
  for (std::uint32_t tile = 0; tile < 3; ++tile) {
    zp::TileProfile profile{.physical_tile = tile};
    for (std::uint32_t i = 0; i < 1000; ++i) {
      profile.samples.push_back({.step = {.phase = i, .operation = "op", .kernel = i % 2 ? "a" : "b"},
                                 .start_cycle = i * 3,
                                 .end_cycle = i * 3 + 1 + tile});
    }
    report.tiles.push_back(profile);
  }
  const auto path = dir.path("short.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto profile = dir.path("short.pb.gz");
  ASSERT_EQ(run_zebpkg({"profile", "pprof", path, "-o", profile, "--labels", "all"}).status, 0);
  const auto by_kind = summary(path, "kind");
  // No step sets a kind, so they share one and the first row holds the whole run.
  const double total_us = by_kind["rows"][0]["total_us"].get<double>();
  const RawTotals totals = read_raw(profile);
  EXPECT_EQ(totals.cycles, 6000u);
  EXPECT_EQ(totals.nanoseconds, static_cast<std::uint64_t>(std::llround(total_us * 1000))) << total_us;

  report.clock_hz = 1;
  // One cycle is 10^9 ns now. Each long step is about 4.29 x 10^18 ns and fits in 64 signed bits
  // by itself; the three together do not, so the cap has to hold for the sum over the profile.
  for (auto& tile : report.tiles) tile.samples[0].end_cycle = 0xffffffff;  // 10^19 ns in all
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto capped = run_zebpkg({"profile", "pprof", path, "-o", profile});
  // The cap is a warning: the profile is still written and the exit status stays 0.
  ASSERT_EQ(capped.status, 0);
  EXPECT_NE(capped.err.find("at a clock of 1 Hz the times pass pprof's largest (9223372036854775807 ns): they stop "
                            "there"),
            std::string::npos)
      << capped.err;
  EXPECT_EQ(read_raw(profile).nanoseconds, 9223372036854775807u);
}

// An empty kernel is "(no kernel)", as in the tables, and one named so is
// quoted: two frames, never one.
TEST(ZebpkgPprof, EmptyNamesAndTheirPlaceholderAreTwoFrames) {
  ScratchDir dir;
  const auto path = dir.path("names.zprof");
  ASSERT_TRUE(zeb::test::placeholder_kernel_report().write_file(path).has_value());
  const auto profile = dir.path("names.pb.gz");
  ASSERT_EQ(run_zebpkg({"profile", "pprof", path, "-o", profile}).status, 0);
  const std::string top = shell_output("go tool pprof -top -sample_index=cycles " + profile, false);
  // The space before and the line end after keep this from matching inside the quoted name, which
  // the next check looks for.
  EXPECT_NE(top.find(" (no kernel)\n"), std::string::npos) << top;
  EXPECT_NE(top.find(" \"(no kernel)\"\n"), std::string::npos) << top;
}
