// zebpkg's outputs against the golden files in tests/golden, made by the
// tool when it still built every document in memory: streamed output must be
// byte for byte the same. JSON -> package -> JSON must be stable too.
#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"
#include "support/builders.hpp"

namespace zp = zeb::package;
using zeb::test::replaced;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

std::string golden(const std::string& name) { return zeb::test::read_text(std::string(ZEB_GOLDEN_DIR) + "/" + name); }

}  // namespace

TEST(Golden, StreamedOutputsEqualTheDocumentsOfOld) {
  ScratchDir dir;
  // Each name is the stem of both the package written to the scratch folder and its golden files,
  // so "full" is checked against full.package.json and full.info.txt.
  const std::vector<std::pair<std::string, zp::Application>> packages = {
      {"full", zeb::test::full_application()},
      {"round_trip", zeb::test::round_trip_application()},
      {"sample", zp::sample()}};
  for (const auto& [name, app] : packages) {
    SCOPED_TRACE(name);
    const std::string path = dir.path(name + ".zpkg");
    ASSERT_TRUE(app.write_file(path).has_value());
    const auto json = run_zebpkg({"convert", path, "-o", "-"});
    EXPECT_EQ(json.out, golden(name + ".package.json"));
    // Back to the identical package, and to the identical JSON again.
    const auto back = run_zebpkg({"convert", "-", "-o", "-", "--to", "package"}, json.out);
    // The second argument of run_zebpkg is what the command reads as standard input for -. The
    // comparison is of bytes, so the writer must lay out the same records identically each time.
    EXPECT_EQ(back.out, zeb::test::read_text(path));
    EXPECT_EQ(run_zebpkg({"convert", "-", "-o", "-", "--to", "json"}, back.out).out, json.out);
    // info prints the path it was given, while the golden text holds the bare file name, so the
    // scratch path is put in before comparing.
    EXPECT_EQ(run_zebpkg({"info", path}).out, replaced(golden(name + ".info.txt"), name + ".zpkg", path));
  }
  const std::string full = dir.path("full.zpkg");
  EXPECT_EQ(run_zebpkg({"info", "--json", full}).out,
            replaced(golden("full.info.json"), "\"full.zpkg\"", "\"" + full + "\""));

  zp::ProfileReport untimed = zeb::test::full_report();
  // A clock of 0 leaves no way to turn cycles into time, so this report pins the outputs that must
  // do without it.
  untimed.clock_hz = 0;
  for (const auto& [name, report] : std::vector<std::pair<std::string, zp::ProfileReport>>{
           {"full", zeb::test::full_report()}, {"untimed", untimed}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.path(name + ".zprof");
    ASSERT_TRUE(report.write_file(path).has_value());
    const auto json = run_zebpkg({"profile", "convert", path, "-o", "-"});
    EXPECT_EQ(json.out, golden(name + ".report.json"));
    const auto back = run_zebpkg({"profile", "convert", "-", "-o", "-", "--to", "report"}, json.out);
    EXPECT_EQ(back.out, zeb::test::read_text(path));
    EXPECT_EQ(run_zebpkg({"profile", "trace", path, "-o", "-"}).out, golden(name + ".trace.json"));
    for (const char* by : {"kind", "tile", "operation", "kernel"}) {
      for (const char* format : {"table", "csv", "json"}) {
        const std::string file = name + ".summary." + by + "." + format;
        // The untimed report is compared only by kind: 3 golden summaries for it, against 4
        // groupings times 3 formats, 12, for the full one.
        if (name == "untimed" && std::string(by) != "kind") continue;
        EXPECT_EQ(run_zebpkg({"profile", "summary", path, "--by", by, "--format", format}).out, golden(file)) << file;
      }
    }
  }
}
