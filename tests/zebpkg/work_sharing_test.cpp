// The two ways zebpkg's profile commands share work between threads:
// share_out() (units in any order, each once) and ordered_pipeline() (made
// on a second thread, consumed here in order); and what either does with an
// exception, which must reach the calling thread with nothing left running.
#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "util/work_sharing.hpp"

TEST(WorkSharing, ShareOutRunsEveryUnitOnce) {
  for (const std::size_t units : {0u, 1u, 2u, 1000u}) {
    SCOPED_TRACE(units);
    std::vector<std::atomic<int>> runs(units);
    std::atomic<int> bad_worker{0};
    zebpkg::share_out(units, [&](int worker, std::size_t unit) {
      if (worker != 0 && worker != 1) ++bad_worker;
      ++runs[unit];
    });
    EXPECT_EQ(bad_worker.load(), 0);
    for (std::size_t unit = 0; unit < units; ++unit) EXPECT_EQ(runs[unit].load(), 1) << unit;
  }
}

TEST(WorkSharing, ShareOutThrowsWhatAUnitThrewAndStops) {
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(zebpkg::share_out(10000000,
                                 [&](int, std::size_t unit) {
                                   ++ran;
                                   if (unit == 10) throw std::runtime_error("unit 10");
                                 }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 10000000u);  // the others stopped taking units
}

TEST(WorkSharing, PipelineConsumesEveryItemInOrder) {
  for (const std::size_t count : {0u, 1u, 2u, 500u}) {
    SCOPED_TRACE(count);
    std::vector<std::size_t> consumed;
    zebpkg::ordered_pipeline(
        count, 4, [](int, std::size_t index) { return std::vector<std::size_t>(3, index); },
        [&](std::vector<std::size_t>&& item) { consumed.push_back(item.at(2)); });
    std::vector<std::size_t> expected(count);
    for (std::size_t i = 0; i < count; ++i) expected[i] = i;
    EXPECT_EQ(consumed, expected);
  }
}

TEST(WorkSharing, PipelineThrowsFromEitherStage) {
  // The maker fails at item 7: items before it were consumed, none after.
  std::vector<std::size_t> consumed;
  EXPECT_THROW(zebpkg::ordered_pipeline(
                   100, 4,
                   [](int, std::size_t index) {
                     if (index == 7) throw std::runtime_error("made 7");
                     return index;
                   },
                   [&](std::size_t item) { consumed.push_back(item); }),
               std::runtime_error);
  EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));

  // The consumer fails while the maker waits for room: the maker is stopped
  // and joined, not left blocked.
  std::atomic<std::size_t> made{0};
  EXPECT_THROW(zebpkg::ordered_pipeline(
                   100000, 2,
                   [&](int, std::size_t index) {
                     ++made;
                     return index;
                   },
                   [](std::size_t item) {
                     if (item == 3) throw std::logic_error("consumed 3");
                   }),
               std::logic_error);
  EXPECT_LT(made.load(), 100000u);
}
