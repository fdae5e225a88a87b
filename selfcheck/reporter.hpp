// Reports every check as "tests::name ... ok" or "... FAILED" with its
// failure texts, then a closing "N passed, N failed" line.
#pragma once

#include <gtest/gtest.h>

namespace zeb::selfcheck {

class Reporter : public testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const testing::TestPartResult& result) override;
  void OnTestEnd(const testing::TestInfo& info) override;
  void OnTestProgramEnd(const testing::UnitTest& unit) override;
};

}  // namespace zeb::selfcheck
