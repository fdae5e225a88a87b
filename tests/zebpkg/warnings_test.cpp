// Recording the warnings zebpkg issues, for outputs that carry them too: every
// one issued while a recorder lives, from any thread, whole and in each
// thread's order; recorders nest; -q silences standard error only.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/warnings.hpp"

namespace {

// Quiet for the test's duration: recording must not depend on printing.
struct Quiet {
  Quiet() { zebpkg::set_quiet(true); }
  ~Quiet() { zebpkg::set_quiet(false); }
};

}  // namespace

TEST(Warnings, RecordedFromEveryThreadWholeAndInOrder) {
  const Quiet quiet;
  constexpr int threads = 4, each = 200;
  zebpkg::WarningsRecorded recorded;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < each; ++i) zebpkg::warn("run" + std::to_string(t) + ".zprof", std::to_string(i));
    });
  }
  for (std::thread& worker : workers) worker.join();
  const std::vector<std::string> lines = recorded.lines();
  ASSERT_EQ(lines.size(), std::size_t{threads * each});
  for (int t = 0; t < threads; ++t) {
    const std::string file = "run" + std::to_string(t) + ".zprof: ";
    std::vector<std::string> own;
    std::ranges::copy_if(lines, std::back_inserter(own), [&](const std::string& l) { return l.starts_with(file); });
    ASSERT_EQ(own.size(), std::size_t{each}) << file;
    for (int i = 0; i < each; ++i) EXPECT_EQ(own[static_cast<std::size_t>(i)], file + std::to_string(i));
  }
}

TEST(Warnings, EachRecorderHoldsWhatWasIssuedInItsLifetime) {
  const Quiet quiet;
  zebpkg::warn("before.zprof", "before any recorder");
  zebpkg::WarningsRecorded outer;
  zebpkg::warn("a.zprof", "first");
  {
    zebpkg::WarningsRecorded inner;
    zebpkg::warn("b\x07.zprof", "second");  // the name as standard error shows it
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"b\\x07.zprof: second"});
  }
  zebpkg::warn("c.zprof", "third");
  EXPECT_EQ(outer.lines(), (std::vector<std::string>{"a.zprof: first", "b\\x07.zprof: second", "c.zprof: third"}));
}
