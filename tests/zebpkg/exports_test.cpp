// The exports (pprof, the JSON and Perfetto traces): the same bytes on any
// number of threads, and times on the run's axis.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;
using zeb::test::shell_output;

namespace {

std::string write_report(const ScratchDir& dir, const zp::ProfileReport& report, const std::string& name) {
  const std::string path = dir.path(name);
  EXPECT_TRUE(report.write_file(path).has_value());
  return path;
}

}  // namespace

// Each output, whole and with a selection: tiles are shared out unequally
// between threads, and what each writes is put in tile order.
TEST(ZebpkgExports, EveryThreadCountWritesTheSameBytes) {
  ScratchDir dir;
  const std::string report = write_report(dir, zeb::test::many_tile_report(), "many.zprof");
  const std::vector<std::vector<std::string>> commands = {
      {"profile", "pprof", report, "-o", "-"},
      {"profile", "pprof", report, "-o", "-", "--labels", "all"},
      {"profile", "pprof", report, "-o", "-", "--labels", "phase,kind"},
      {"profile", "trace", report, "-o", "-"},
      {"profile", "trace", report, "-o", "-", "--tiles", "0-99,185", "--from-cycle", "300", "--to-cycle", "900"},
      {"profile", "trace", report, "-o", "-", "--format", "perfetto"},
      {"profile", "trace", report, "-o", "-", "--format", "perfetto", "--tiles", "7-300", "--from-cycle", "600"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(::testing::PrintToString(command));
    std::vector<std::string> args = {"--threads", "1"};
    args.insert(args.end(), command.begin(), command.end());
    const auto one = run_zebpkg(args);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_FALSE(one.out.empty());
    EXPECT_NE(one.err.find("overlapping"), std::string::npos) << one.err;  // tile 5's, said once
    for (const char* threads : {"2", "8"}) {
      SCOPED_TRACE(threads);
      args[1] = threads;
      const auto many = run_zebpkg(args);
      EXPECT_EQ(many.status, 0);
      EXPECT_TRUE(many.out == one.out) << "the output differs";
      EXPECT_EQ(many.err, one.err);
    }
  }
}

// A tile whose counters wrapped lies 6,000 cycles after the others: the
// traces' times, their window and pprof's duration are on the run's axis.
TEST(ZebpkgExports, ATilePastTheCounterWrapLiesNextToTheOthers) {
  ScratchDir dir;
  const std::string report = write_report(dir, zeb::test::wrapping_report(), "wrapping.zprof");
  const auto first_starts = [&](const std::vector<std::string>& window) {
    std::vector<std::string> args = {"profile", "trace", report, "-o", "-"};
    args.insert(args.end(), window.begin(), window.end());
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json trace = nlohmann::json::parse(run.out);
    std::map<std::int64_t, double> starts;  // each tile's first event's, in microseconds
    for (const auto& event : trace["traceEvents"]) {
      if (event["ph"] == "X") starts.try_emplace(event["tid"].get<std::int64_t>(), event["ts"].get<double>());
    }
    return starts;
  };
  const auto all = first_starts({});
  ASSERT_EQ(all.size(), 16U);
  for (const auto& [tile, start] : all) EXPECT_EQ(start, tile == 3 ? 6.0 : 0.0) << tile;
  // From cycle 45,000: the others' sync steps, and tile 3's work (to 46,000).
  const auto late = first_starts({"--from-cycle", "45000"});
  ASSERT_EQ(late.size(), 16U);
  for (const auto& [tile, start] : late) EXPECT_EQ(start, tile == 3 ? 6.0 : 40.0) << tile;

  const std::string profile = dir.path("wrapping.pb.gz");
  ASSERT_EQ(run_zebpkg({"profile", "pprof", report, "-o", profile}).status, 0);
  const std::string decoded = shell_output("gunzip -c " + profile +
                                               " | protoc --decode=perftools.profiles.Profile -I "
                                               "/usr/share/gocode/src/github.com/google/pprof/proto profile.proto",
                                           false);
  EXPECT_NE(decoded.find("duration_nanos: 54000\n"), std::string::npos) << decoded;
}
