// zebpkg and messages of newer writers: each command reads its input as what
// it expects, and an output that cannot carry what a newer writer added says so.
#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "cli/run.hpp"
#include "fixtures.hpp"
#include "support/evolution.hpp"
#include "support/files.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

// Copies by iterator range and not through a C string, so zero bytes inside the message do not cut
// it short.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

TEST(ZebpkgEvolution, NewerMessagesAreReadAndTheirExtrasNamed) {
  ScratchDir dir;
  const auto report = dir.path("newer.zprof"), package = dir.path("newer.zpkg");
  zeb::test::write_text(report, text(zeb::test::newer_report(zeb::testing::full_report())));
  zeb::test::write_text(package, text(zeb::test::newer_package(zeb::testing::full_application())));

  // These commands write no converted output, so nothing a newer writer added can be lost, and
  // standard error must stay empty.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"profile", "summary", report}, {"profile", "info", report}, {"info", package},
        {"validate", package}}) {
    // For the profile commands this is the subcommand; for info and validate it is the input's
    // path.
    SCOPED_TRACE(command[1]);
    const auto run = run_zebpkg(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  // Each command is paired with the input path that its warning has to name.
  const std::vector<std::pair<std::vector<std::string>, std::string>> lossy = {
      {{"convert", package, "-o", dir.path("out.json")}, package},
      {{"profile", "convert", report, "-o", dir.path("out.json")}, report},
      {{"profile", "trace", report, "-o", dir.path("trace.json")}, report},
  };
  for (const auto& [command, input] : lossy) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const auto run = run_zebpkg(command);
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole of standard error is compared, so a second warning or a missing one fails the
    // test. The status above is still 0: leaving fields out is reported, but it is not an error.
    EXPECT_EQ(run.err, "zebpkg: warning: " + input +
                           ": carries fields this version does not know (first in the root); the output leaves them out\n");
  }
  // A package is still no report, and a report no package.
  ASSERT_TRUE(zp::sample().write_file(dir.path("app.zpkg")).has_value());
  // A wrong kind of message, unlike extra fields, ends the command with status 1.
  const auto wrong = run_zebpkg({"profile", "summary", dir.path("app.zpkg")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "zebpkg: error: " + dir.path("app.zpkg") + ": an application package, not a profile report\n");
  // The input here is the newer report, so its extra fields must not hide which kind it is.
  EXPECT_EQ(run_zebpkg({"info", report}).err,
            "zebpkg: error: " + report + ": a profile report, not an application package\n");
}
