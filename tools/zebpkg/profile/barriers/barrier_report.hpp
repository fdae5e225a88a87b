// `profile barriers`'s result computed once, for the command and for the
// pages that show it: the analysis with its warnings said, the stragglers
// gathered, and the verdict for people.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <zeb/package/view.hpp>
#include <zeb/profile/timeline.hpp>

#include "io/input.hpp"
#include "profile/barriers/barrier_columns.hpp"
#include "profile/barriers/run_barriers.hpp"

namespace zebpkg {

// The barriers of `report` (read from `input`, named in the warnings about
// odd data) on `timeline` among the tiles `filter` shows, `late` of each
// barrier's last tiles named; `by` is the command's grouping, recorded in
// the result. Samples no plausible run gives are said once, unless
// `odd_said` (a caller that has said so already).
[[nodiscard]] std::expected<BarrierReport, NoBarriers> barrier_report_of(const Input& input,
                                                                         const zeb::package::ProfileReportView& report,
                                                                         const zeb::profile::Timeline& timeline,
                                                                         const TraceFilter& filter, std::size_t late,
                                                                         const std::string& by, bool odd_said = false);
// The same from an analysis the caller's walk made, its odd samples said.
[[nodiscard]] std::expected<BarrierReport, NoBarriers> barrier_report_from(
    const Input& input, const zeb::package::ProfileReportView& report, zeb::profile::BarriersFound&& found,
    const std::string& by);
// The first `top` barriers by cycles lost (every barrier, in order, when 0).
[[nodiscard]] std::vector<Barrier> shown_barriers(const BarrierReport& report, std::size_t top);
// How a verdict writes a count of cycles: as digits, or marked for a page
// to group its thousands (page_text.hpp's marked_count).
using CountText = std::string (*)(std::uint64_t);
// The run's verdict, for people: a few lines. Only counts of cycles go
// through `count` (tiles, barriers and their numbers are names).
[[nodiscard]] std::string verdict_text(const BarrierReport& report, CountText count = nullptr);

// The first `top` rows (every row when 0).
template <class Row>
[[nodiscard]] std::vector<Row> first_rows(std::vector<Row> rows, std::size_t top) {
  if (top != 0 && rows.size() > top) rows.resize(top);
  return rows;
}

}  // namespace zebpkg
