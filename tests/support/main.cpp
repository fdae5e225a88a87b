// Test entry: the library's default logger is kept quiet so that test
// output shows failures only; tests that look at events capture them.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <zeb/package/logging.hpp>

int main(int argc, char** argv) {
  zeb::package::logger()->set_level(spdlog::level::off);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
