/*
 * Gathers a report's groups in one walk through PprofGroupsSink, then takes the odd-sample tally
 * from that finished walk; a report that is no longer intact by then yields its error instead.
 */
#include <zeb/profile/pprof_groups.hpp>

#include <zeb/profile/catching.hpp>

namespace zeb::profile {

package::Result<PprofGroups> pprof_groups(const package::ProfileReportView& report, const Timeline& timeline,
                                          const PprofLabels& labels, const WalkOptions& options) {
  return detail::catching([&]() -> package::Result<PprofGroups> {
    Walk walk(report, timeline, options);
    PprofGroups groups = std::get<0>(walk.run(PprofGroupsSink(labels)));
    groups.odd_samples = walk.odd_samples();
    if (package::Result<void> intact = report.intact(); !intact) return std::unexpected(std::move(intact.error()));
    return groups;
  });
}

}  // namespace zeb::profile
