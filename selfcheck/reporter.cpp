/*
 * Prints a check's failures as they occur, its verdict once it ends and the totals after the last
 * check, so failure texts stand above the verdict they explain.
 */
#include "reporter.hpp"

#include <fmt/format.h>

namespace zeb::selfcheck {

void Reporter::OnTestPartResult(const testing::TestPartResult& result) {
  if (!result.failed()) return;
  fmt::print("  {}:{}: {}\n", result.file_name() ? result.file_name() : "?", result.line_number(), result.message());
}

void Reporter::OnTestEnd(const testing::TestInfo& info) {
  fmt::print("{}::{} ... {}\n", info.test_suite_name(), info.name(), info.result()->Passed() ? "ok" : "FAILED");
  // Flushed per check, so that finished verdicts are already out if a later check crashes.
  std::fflush(stdout);
}

void Reporter::OnTestProgramEnd(const testing::UnitTest& unit) {
  fmt::print("{} passed, {} failed\n", unit.successful_test_count(), unit.failed_test_count());
}

}  // namespace zeb::selfcheck
