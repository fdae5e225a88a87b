// Perfetto's native trace format (a stream of TracePacket protobufs) for a
// profile report: one track per tile and counter tracks of how many tiles
// are in each kind of step, on the run's axis.
#pragma once

#include <zeb/package.hpp>
#include <zeb/profile/timeline.hpp>

#include "cli/selection_options.hpp"
#include "io/input.hpp"
#include "io/output.hpp"

namespace zebpkg {

// Each tile's packets are made on any thread and written in tile order.
void write_perfetto_trace(const Input& input, const zeb::package::ProfileReportView& report,
                          const zeb::profile::Timeline& timeline, const TraceFilter& filter, Output& out);

}  // namespace zebpkg
