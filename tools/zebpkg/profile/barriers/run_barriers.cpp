/*
 * Runs the library's barrier analysis on a walk of the report, turning its failures into the
 * command's own. The overload without a timeline opens one from the report and forwards to the
 * other.
 */
#include "profile/barriers/run_barriers.hpp"

#include "io/failure.hpp"
#include "io/warnings.hpp"
#include "profile/run_walk.hpp"

namespace zebpkg {

namespace zp = zeb::package;
namespace zf = zeb::profile;

std::expected<BarrierAnalysis, NoBarriers> barriers_of(const std::string& file, const zp::ProfileReportView& report,
                                                       const zf::Timeline& timeline, const TraceFilter& selection,
                                                       std::size_t late, bool odd_said) {
  zf::Walk walk(report, timeline, walk_options(selection));
  // Only the outer failure ends the command here; a run without barriers stays in `found` for the
  // caller to handle.
  zf::BarriersFound found = value_or_fail(file, zf::analyse_barriers(walk, {.late_tiles = late}));
  // The walk meets odd samples while the analysis runs, so they are read only afterwards.
  if (!odd_said) warn_odd_samples(file, walk.odd_samples());
  return found;
}

std::expected<BarrierAnalysis, NoBarriers> barriers_of(const std::string& file, const zp::ProfileReportView& report,
                                                       const TraceFilter& selection, std::size_t late, bool odd_said) {
  const zf::Timeline timeline = value_or_fail(file, zf::Timeline::of(report));
  if (const auto tile = timeline.repeated_tile(); tile && !odd_said) warn(file, zf::repeated_tile_text(*tile));
  return barriers_of(file, report, timeline, selection, late, odd_said);
}

}  // namespace zebpkg
