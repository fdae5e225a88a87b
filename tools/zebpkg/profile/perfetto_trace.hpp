// Perfetto's native trace format (a stream of TracePacket protobufs) for a
// profile report: one track per tile and counter tracks of how many tiles
// are in each kind of step, written as the report is walked.
#pragma once

#include <zeb/package.hpp>

#include "io/input.hpp"
#include "io/output.hpp"
#include "cli/selection_options.hpp"

namespace zebpkg {

void write_perfetto_trace(const Input& input, const zeb::package::ProfileReportView& report, const TraceFilter& filter,
                          Output& out);

}  // namespace zebpkg
