// A report built in a test, written and opened as a view with its axis.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/profile/timeline.hpp>

#include "support/builders.hpp"

namespace zeb::test {

struct OpenedReport {
  std::vector<std::uint8_t> bytes;  // the view's: kept with it
  package::ProfileReportView view;
  profile::Timeline timeline;
};

inline OpenedReport open_report(const package::ProfileReport& report) {
  std::vector<std::uint8_t> bytes = report_bytes(report);
  auto view = package::ProfileReportView::open(bytes);
  EXPECT_TRUE(view) << view.error().message();
  auto timeline = profile::Timeline::of(*view);
  EXPECT_TRUE(timeline);
  return {std::move(bytes), *std::move(view), *std::move(timeline)};
}

}  // namespace zeb::test
