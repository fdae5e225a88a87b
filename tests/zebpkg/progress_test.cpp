// Progress lines: on a terminal only (script(1) provides one), never with -q.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"
#include "fixtures.hpp"

using zeb::test::ScratchDir;

namespace {

// What a terminal shows while `zebpkg ARGS` runs, with progress allowed at once.
std::string on_a_terminal(const std::string& args, int status = 0) {
  // script runs the command on a pseudo-terminal, -e makes it return the command's own exit
  // status, and the recording goes to /dev/null. The arguments land inside double quotes in a
  // shell line, so they must hold no quotes or other characters the shell would expand.
  const std::string command =
      "ZEBPKG_PROGRESS_AFTER=0 script -qec \"" + zeb::test::zebpkg_binary() + " " + args + "\" /dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int ended = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == status) << command;
  return out;
}

}  // namespace

TEST(ZebpkgProgress, OnATerminalOnly) {
  ScratchDir dir;
  const auto a = dir.path("a.zpkg"), b = dir.path("b.zpkg");
  ASSERT_TRUE(zeb::testing::full_application().write_file(a).has_value());
  auto changed = zeb::testing::full_application();
  // One changed byte makes the two packages differ, which is why the diff below is expected to end
  // with status 1.
  changed.tiles[0].segments[0].data[0] = 9;
  ASSERT_TRUE(changed.write_file(b).has_value());
  ASSERT_TRUE(zeb::package::sample_report().write_file(dir.path("r.zprof")).has_value());
  // The order matters: the second job reads the a.json that the first one writes.
  const std::vector<std::string> jobs = {"convert " + a + " -o " + dir.path("a.json"),
                                         "convert " + dir.path("a.json") + " -o " + dir.path("back.zpkg"),
                                         "profile trace " + dir.path("r.zprof") + " -o " + dir.path("t.json")};
  for (const auto& job : jobs) {
    SCOPED_TRACE(job);
    const std::string shown = on_a_terminal(job);
    EXPECT_NE(shown.find("\rzebpkg: "), std::string::npos);
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << "the line is cleared at the end";
    // The terminal carries standard output and standard error together, so an empty string shows
    // that -q silences both.
    EXPECT_EQ(on_a_terminal("-q " + job), "");
  }
  EXPECT_NE(on_a_terminal("diff " + a + " " + b + " --json", 1).find("\rzebpkg: comparing: "), std::string::npos);
  // Not a terminal: nothing on standard error.
  const auto piped = zeb::test::run_zebpkg({"convert", a, "-o", dir.path("again.json")});
  EXPECT_EQ(piped.err, "");
}
