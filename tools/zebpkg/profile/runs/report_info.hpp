// `profile info`'s result, described once: what a report covers, and its
// members as the JSON document and the JSON Schema test read them (the text
// is a few lines for people).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <zeb/package/view.hpp>
#include <zeb/profile/span.hpp>
#include <zeb/profile/timeline.hpp>

#include "io/input.hpp"
#include "json/result_columns.hpp"
#include "profile/profile_summary.hpp"

namespace zebpkg {

struct ReportInfo {
  std::string file = {};
  std::uint64_t clock_hz = 0;
  std::uint64_t tiles = 0;
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> first_cycle = {}, last_cycle = {};  // none without samples
  std::uint64_t span_cycles = 0;
  std::optional<double> span_us = {};  // none without a clock
};

// What `report` (read from `input`) covers, as `profile info` prints it:
// its span walked, and what the walk met said once.
[[nodiscard]] ReportInfo report_info(const Input& input, const zeb::package::ProfileReportView& report);
// The same from the report's span, already taken (counter_span, report_span).
[[nodiscard]] ReportInfo report_info(const Input& input, const zeb::package::ProfileReportView& report,
                                     const CycleSpan& span);

// A span on the run's axis in counter cycles: from the counter at the run's
// start (so a run without a wrap keeps its counters' figures).
[[nodiscard]] CycleSpan counter_span(const zeb::profile::Timeline& timeline, const zeb::profile::RunSpan& span);
// The span of `report` in counter cycles, from a walk of its own that says
// nothing (for a caller whose other walks say it).
[[nodiscard]] CycleSpan report_span(const Input& input, const zeb::package::ProfileReportView& report);

[[nodiscard]] inline Columns<ReportInfo> report_info_members() {
  return {
      {.name = "file", .cell = [](const ReportInfo& i) -> Cell { return Word{.raw = i.file}; }},
      {.name = "clock_hz", .cell = [](const ReportInfo& i) -> Cell { return i.clock_hz; }},
      {.name = "tiles", .cell = [](const ReportInfo& i) -> Cell { return i.tiles; }},
      {.name = "samples", .cell = [](const ReportInfo& i) -> Cell { return i.samples; }},
      {.name = "first_cycle", .cell = [](const ReportInfo& i) { return cell_or_missing(i.first_cycle); }},
      {.name = "last_cycle", .cell = [](const ReportInfo& i) { return cell_or_missing(i.last_cycle); }},
      {.name = "span_cycles", .cell = [](const ReportInfo& i) -> Cell { return i.span_cycles; }},
      {.name = "span_us", .cell = [](const ReportInfo& i) { return cell_or_missing(i.span_us); }},
  };
}

}  // namespace zebpkg
