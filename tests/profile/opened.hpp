// A report built in code, opened as a view with its run's axis: what the
// analyses' tests walk.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/profile/timeline.hpp>

#include "support/builders.hpp"

namespace zeb::profile::test {

struct Opened {
  std::vector<std::uint8_t> bytes;  // the view reads them
  package::ProfileReportView view;
  Timeline timeline;
};

inline Opened open(const package::ProfileReport& report) {
  std::vector<std::uint8_t> bytes = zeb::test::report_bytes(report);
  auto view = package::ProfileReportView::open(bytes);
  EXPECT_TRUE(view) << view.error().message();
  auto timeline = Timeline::of(*view);
  EXPECT_TRUE(timeline);
  return {std::move(bytes), *std::move(view), *std::move(timeline)};
}

}  // namespace zeb::profile::test
