// Many threads at once: reading, validating and reconstructing images of
// one shared application and of separate buffers, and opening large reports
// (whose check runs on threads of its own). Built under ThreadSanitizer by
// scripts/test; the library keeps no shared state but the logger.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "crafted.hpp"
#include "differential.hpp"
#include "mutator.hpp"
#include "support/builders.hpp"

namespace zp = zeb::package;

TEST(Concurrency, ReadersValidatorsAndImagesInParallel) {
  zp::logger()->set_level(spdlog::level::trace);  // exercise the logger from every thread
  zp::logger()->sinks().clear();
  const zp::Application shared = zeb::test::full_application();
  const std::vector<std::uint8_t> shared_bytes = zeb::test::package_bytes(shared);
  const std::vector<std::uint8_t> report_bytes = zeb::test::report_bytes(zeb::test::full_report());

  constexpr int threads = 8;
  constexpr int rounds = 200;
  std::vector<int> failures(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      zp::Application own = zeb::test::round_trip_application();
      own.tiles[0].physical_tile = static_cast<std::uint32_t>(t);
      for (int round = 0; round < rounds; ++round) {
        std::vector<std::uint8_t> bytes;
        failures[t] += !own.write(bytes).has_value();
        const auto mine = zp::Application::read(bytes);
        failures[t] += !(mine && *mine == own);
        const auto theirs = zp::Application::read(shared_bytes);
        failures[t] += !(theirs && *theirs == shared);
        failures[t] += !shared.validate().has_value();
        const auto image = shared.tile_image(7);
        failures[t] += !(image && image->size() == 0x9c000);
        failures[t] += !zp::ProfileReport::read(report_bytes).has_value();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  zp::logger()->set_level(spdlog::level::off);
}

// A report over 8 MiB is checked on two threads when a view opens; views of
// one buffer, opened from several threads at once, each check it so.
TEST(Concurrency, LargeReportsOpenFromSeveralThreads) {
  zp::ProfileReport report{.clock_hz = 1'000'000, .tiles = {}};
  for (std::uint32_t t = 0; t < 24; ++t) {
    zp::TileProfile tile{.physical_tile = t, .samples = {}};
    for (std::uint32_t s = 0; s < 4000; ++s) {
      tile.samples.push_back({.step = {.local_index = s, .operation = "op", .kernel = "k", .metadata = {{"a", "b"}}},
                              .start_cycle = s,
                              .end_cycle = s + 1});
    }
    report.tiles.push_back(std::move(tile));
  }
  const std::vector<std::uint8_t> bytes = zeb::test::report_bytes(report);
  ASSERT_GT(bytes.size(), std::size_t{8} << 20);
  std::vector<int> opened(3, 0);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < opened.size(); ++t) {
    workers.emplace_back([&, t] {
      const auto view = zp::ProfileReportView::open(bytes);
      opened[t] = view.has_value() && view->tiles().size() == 24 ? 1 : 0;
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(opened, std::vector<int>(opened.size(), 1));
}

// Hostile reports through the opening check, against the reader: the
// ThreadSanitizer build lowers the size from which the check runs on two
// threads (ZEB_PARALLEL_CHECK_WORDS), so that these small inputs take that
// path there, each from two threads at once; elsewhere they are checked in
// order, and must agree all the same.
TEST(Concurrency, HostileReportsThroughTheParallelCheck) {
  const std::vector<std::uint8_t> original = zeb::test::report_bytes(zeb::test::full_report());
  std::vector<std::vector<std::uint8_t>> inputs = {original};
  for (const auto& input : zeb::testing::crafted_inputs()) {
    if (input.is_report) inputs.push_back(input.bytes);
  }
  for (std::size_t cut = 8; cut < original.size(); cut += 64) {
    inputs.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  zeb::fuzz::Mutator mutator(20261217);
  for (int round = 0; round < 300; ++round) {
    auto bytes = original;
    mutator.mutate(bytes, original);
    inputs.push_back(std::move(bytes));
  }
  std::vector<std::string> disagreements(2);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < disagreements.size(); ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t i = 0; i < inputs.size() && disagreements[t].empty(); ++i) {
        const std::string found = zeb::testing::report_view_disagreement(inputs[i]);
        if (!found.empty()) disagreements[t] = "input " + std::to_string(i) + ": " + found;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(disagreements, std::vector<std::string>(2));
}
