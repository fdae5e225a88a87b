// zeb-package-selfcheck: runs the library's named checks end to end and
// exits 0 only when all of them pass. Takes no arguments of its own.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <zeb/package/logging.hpp>

#include "reporter.hpp"

int main(int argc, char** argv) {
  // The checks' own log events would drown the report.
  zeb::package::logger()->set_level(spdlog::level::warn);
  testing::InitGoogleTest(&argc, argv);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new zeb::selfcheck::Reporter);
  return RUN_ALL_TESTS();
}
