// What a report covers: its samples' span on the run's axis, told in the
// counter's cycles.
#include "profile/runs/report_info.hpp"

#include <zeb/profile/summary.hpp>

#include "io/failure.hpp"
#include "profile/run_walk.hpp"

namespace zebpkg {

namespace zp = zeb::package;
namespace zpr = zeb::profile;

// Measures where a report's samples lie on the run's time axis and gives that span in counter
// cycles and, where the clock is known, in microseconds. Both report_info overloads end in the one
// that takes a CycleSpan: the shorter one walks the report first and warns of odd samples, while
// report_span walks it and drops them. A span without samples stays all zero here, whatever the
// counter stood at when the run began.
CycleSpan counter_span(const zpr::Timeline& timeline, const zpr::RunSpan& span) {
  if (span.samples == 0) return {};
  const std::uint64_t origin = timeline.origin_counter();
  return {.samples = span.samples, .first = origin + span.first, .last = origin + span.last};
}

namespace {

// The report's span, the odd samples its walk met, on `timeline`.
zpr::RunSummary walked_span(const Input& input, const zp::ProfileReportView& report, const zpr::Timeline& timeline) {
  return value_or_fail(input.name(), zpr::summarize(report, timeline, {}, walk_options()));
}

}  // namespace

ReportInfo report_info(const Input& input, const zp::ProfileReportView& report) {
  const zpr::Timeline timeline = open_timeline(input, report);
  const zpr::RunSummary walked = walked_span(input, report, timeline);
  warn_odd_samples(input.name(), walked.odd_samples);
  return report_info(input, report, counter_span(timeline, walked.span));
}

CycleSpan report_span(const Input& input, const zp::ProfileReportView& report) {
  const zpr::Timeline timeline = value_or_fail(input.name(), zpr::Timeline::of(report));
  return counter_span(timeline, walked_span(input, report, timeline).span);
}

ReportInfo report_info(const Input& input, const zp::ProfileReportView& report, const CycleSpan& span) {
  ReportInfo info{
      .file = input.name(), .clock_hz = report.clock_hz(), .tiles = report.tiles().size(), .samples = span.samples};
  // Left unset without samples, so a reader can tell an empty report from a run whose cycles start
  // at 0.
  if (span.samples != 0) {
    info.first_cycle = span.first;
    info.last_cycle = span.last;
  }
  info.span_cycles = span.last - span.first;
  if (info.clock_hz != 0) {
    // 3,000,000 cycles at 1,500,000,000 Hz give 2000 us; the test above keeps a clock of 0 from
    // dividing.
    info.span_us = static_cast<double>(info.span_cycles) * 1e6 / static_cast<double>(info.clock_hz);
  }
  return info;
}

}  // namespace zebpkg
