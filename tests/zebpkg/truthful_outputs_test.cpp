// What zebpkg's outputs and messages say of awkward requests: a format
// taken from an output's name, a window that ends before it begins, names
// that are empty or spelled like the placeholder for an empty one, files
// of the wrong kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "zebpkg/run.hpp"
#include "profile/heatmap/heatmap_layout.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

// Runs zebpkg on profile reports and checks the first bytes, messages and exit status that come
// back. Most tests let profile sample write a report and assert that it worked, since the later
// commands read that file; the others build a report in memory and write it out. Tables of cases
// pair arguments with the expected format or message, and SCOPED_TRACE names the case that failed.
// Status 2 goes with mistaken arguments, 1 with a file of the wrong kind. The axis test also calls
// axis_unit directly, without the binary.
TEST(ZebpkgOutputs, FormatsComeFromNamesWithoutRegardToCase) {
  ScratchDir dir;
  const auto report = dir.path("run.zprof");
  ASSERT_EQ(run_zebpkg({"profile", "sample", "-o", report}).status, 0);
  const auto is_svg = [](const std::string& bytes) { return bytes.rfind("<?xml", 0) == 0; };
  // A PNG signature starts with these four bytes. The escape ends before P only because P is not a
  // hex digit.
  const auto is_png = [](const std::string& bytes) { return bytes.rfind("\x89PNG", 0) == 0; };
  const auto is_json = [](const std::string& bytes) { return bytes.rfind("{", 0) == 0; };
  // A Perfetto trace is a protobuf message whose packets are field 1, length-delimited, so its
  // first byte is the tag (1 << 3) | 2 = 0x0a.
  const auto is_perfetto = [](const std::string& bytes) { return !bytes.empty() && bytes[0] == '\x0a'; };
  const struct {
    std::vector<std::string> args;  // the output's name last
    // The checks above convert to this plain function pointer because they capture nothing; a
    // lambda with a capture would not compile in the table.
    bool (*expected)(const std::string&);
  } written[] = {
      {{"profile", "heatmap", report, "-o", "chip.SVG"}, is_svg},
      {{"profile", "heatmap", report, "-o", "chip.Png"}, is_png},
      {{"profile", "heatmap", report, "-o", "chip"}, is_png},
      {{"profile", "heatmap", report, "--format", "svg", "-o", "chip.picture"}, is_svg},
      {{"profile", "trace", report, "-o", "run.pftrace"}, is_perfetto},
      {{"profile", "trace", report, "-o", "run.PERFETTO-TRACE"}, is_perfetto},
      {{"profile", "trace", report, "-o", "run.JSON"}, is_json},
      {{"profile", "trace", report, "-o", "run"}, is_json},
  };
  // An unknown ending is accepted when --format decides, as for chip.picture. A name without an
  // ending falls back to png for a heatmap and json for a trace.
  for (const auto& c : written) {
    SCOPED_TRACE(c.args.back());
    // The table holds bare names; the last argument is swapped for a path in the scratch
    // directory.
    std::vector<std::string> args(c.args.begin(), c.args.end() - 1);
    args.push_back(dir.path(c.args.back()));
    const auto run = run_zebpkg(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(c.expected(zeb::test::read_text(dir.path(c.args.back()))));
  }
  // Names we cannot write are usage errors, with nothing written.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"profile", "heatmap", report, "-o", "chip.jpg"},
       "--output: cannot write a '.jpg' file: name it .png or .svg, or choose the format with --format"},
      {{"profile", "trace", report, "-o", "run.pb.gz"},
       "--output: cannot write a '.gz' file: name it .json, .pftrace or .perfetto-trace, or choose the format with "
       "--format"},
      {{"profile", "trace", report, "--format", "json", "-o", "refused.pftrace"},
       "--output: 'refused.pftrace' names a perfetto file, but --format is json"},
      {{"profile", "heatmap", report, "--format", "png", "-o", "refused.svg"},
       "--output: 'refused.svg' names a svg file, but --format is png"},
  };
  // Only the last ending counts, .gz for run.pb.gz. A known ending that contradicts --format is
  // refused, with neither of the two winning.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args(c.args.begin(), c.args.end() - 1);
    args.push_back(dir.path(c.args.back()));
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The first loop wrote into the same directory, so the refused names must differ from its
    // names; a reused one would already exist and fail this check.
    EXPECT_FALSE(std::filesystem::exists(dir.path(c.args.back())));
  }
}

TEST(ZebpkgOutputs, UsageMistakesSayWhatIsWrong) {
  ScratchDir dir;
  const auto report = dir.path("run.zprof");
  ASSERT_EQ(run_zebpkg({"profile", "sample", "-o", report}).status, 0);
  // 1e3 would be 1000 and within range, yet it is refused, as a width is to be written in plain
  // digits. The hint names the help of the command at fault, or that of profile when the command's
  // own name is unknown.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"profile", "trace", report, "-o", "-", "--from-cycle", "500", "--to-cycle", "400"},
       "--from-cycle: 500 is after --to-cycle 400: the window would hold no cycle\n"
       "Run 'zebpkg profile trace --help'"},
      {{"profile", "heatmap", report, "-o", "-", "--from-cycle", "9", "--to-cycle", "8"},
       "Run 'zebpkg profile heatmap --help'"},
      {{"profile", "heatmap", report, "-o", "-", "--width", "1e3"},
       "expected a whole number from 100 to 4096, not '1e3'"},
      {{"profile", "nosuch"}, "unknown command 'nosuch'\nRun 'zebpkg profile --help'"},
      {{"profile", "summry", report}, "did you mean 'summary'?\nRun 'zebpkg profile --help'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = run_zebpkg(c.args);
    EXPECT_EQ(run.status, 2);
    // The traces and heatmaps here are sent to -, standard output, so an empty one shows that
    // nothing was written before the refusal.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  const auto help = run_zebpkg({"profile", "summary", "--help"});
  EXPECT_NE(help.out.find("kind, tile, operation, kernel, phase or epoch"), std::string::npos) << help.out;
  const auto profile_help = run_zebpkg({"profile", "--help"});
  EXPECT_NE(profile_help.out.find("kernel, phase or epoch"), std::string::npos) << profile_help.out;
}

TEST(ZebpkgOutputs, FilesOfTheWrongKindAreNamed) {
  ScratchDir dir;
  const auto report = dir.path("run.zprof");
  ASSERT_EQ(run_zebpkg({"profile", "sample", "-o", report}).status, 0);
  const auto trace = dir.path("run.json");
  // The .json ending makes this a Trace Event JSON file, the kind that both messages below must
  // recognise.
  ASSERT_EQ(run_zebpkg({"profile", "trace", report, "-o", trace}).status, 0);
  const auto summary = run_zebpkg({"profile", "summary", trace});
  EXPECT_EQ(summary.status, 1);
  EXPECT_EQ(summary.err, "zebpkg: error: " + trace + ": a trace (Trace Event JSON), not a profile report\n");
  const auto info = run_zebpkg({"info", trace});
  EXPECT_EQ(info.err, "zebpkg: error: " + trace + ": a trace (Trace Event JSON), not an application package\n");
}

// An empty kernel and one named "(no kernel)" are two groups, and tables
// show them apart (pprof's frames too: its tests); CSV and JSON keep names
// as they are.
TEST(ZebpkgOutputs, EmptyNamesNeverMergeWithAPlaceholder) {
  ScratchDir dir;
  const auto path = dir.path("names.zprof");
  ASSERT_TRUE(zeb::test::placeholder_kernel_report().write_file(path).has_value());
  const auto text = run_zebpkg({"profile", "summary", "--by", "kernel", path});
  // The counts tell the groups apart: 30 belongs to the empty name, 20 to the kernel really called
  // (no kernel). Tables print the placeholder bare and put the real name in quotes.
  EXPECT_NE(text.out.find("\n(no kernel)        1            30"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n\"(no kernel)\"      1            20"), std::string::npos) << text.out;
  const auto csv = run_zebpkg({"profile", "summary", "--by", "kernel", "--format", "csv", path});
  // The leading line break ties the match to the start of a row. Without it, a row reading (no
  // kernel),1,30, would match too, and the empty cell would go unchecked.
  EXPECT_NE(csv.out.find("\n,1,30,"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("\n(no kernel),1,20,"), std::string::npos) << csv.out;
}

TEST(ZebpkgOutputs, HeatmapAxesSpeakInTheUnitOfTheWindow) {
  const struct {
    double cycles;
    std::uint64_t clock_hz;
    const char* caption;
  } cases[] = {
      {4e9, 1'000'000'000, "time since the run's start (s)"},
      {2e6, 1'000'000'000, "time since the run's start (ms)"},
      {1500, 1'000'000'000, "time since the run's start (us)"},
      {500, 1'000'000'000, "time since the run's start (ns)"},
      {5e9, 0, "billions of cycles since the run's start (clock_hz is 0)"},
      {50, 0, "cycles since the run's start (clock_hz is 0)"},
  };
  for (const auto& c : cases) {
    const zebpkg::AxisUnit unit = zebpkg::axis_unit(c.cycles, c.clock_hz);
    EXPECT_EQ(unit.caption, c.caption);
    // unit.cycles is the number of cycles in one unit, so this is the window's length as the axis
    // shows it: 1500 cycles at 1 GHz are 1.5 us. Each unit must keep that from 1 to below 1000.
    // With a clock of 0 there is no time to convert to, and the unit is a count of cycles.
    const double span = c.cycles / unit.cycles;
    EXPECT_TRUE(span >= 1 && span < 1000) << c.caption << ": " << span;
  }

  // A report without samples: an empty picture with a note, not an axis.
  ScratchDir dir;
  zp::ProfileReport empty;
  empty.clock_hz = 1'000'000'000;
  // A tile is present but has no samples, so the report is valid and merely has nothing to draw.
  empty.tiles.push_back({.physical_tile = 1});
  const auto path = dir.path("empty.zprof");
  ASSERT_TRUE(empty.write_file(path).has_value());
  const auto run = run_zebpkg({"profile", "heatmap", path, "-o", dir.path("empty.png")});
  // Missing samples are a warning and not an error, so the status stays 0; comparing all of
  // standard error shows that nothing else was said.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "zebpkg: warning: " + path +
                         ": the report has no samples: the heatmap is empty, without a time "
                         "axis\n");
}
