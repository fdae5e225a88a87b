// Chrome Trace Event JSON for a profile report: one track per tile, sorted by
// tile number, one complete event per sample, times on the run's axis.
#pragma once

#include <zeb/package.hpp>
#include <zeb/profile/timeline.hpp>

#include "cli/selection_options.hpp"
#include "io/input.hpp"
#include "io/output.hpp"

namespace zebpkg {

// Writes the trace of the tiles and window `selection` shows into `out`,
// each tile's events made on any thread and written in tile order.
void write_json_trace(const Input& input, const zeb::package::ProfileReportView& report,
                      const zeb::profile::Timeline& timeline, const TraceFilter& selection, Output& out);

}  // namespace zebpkg
