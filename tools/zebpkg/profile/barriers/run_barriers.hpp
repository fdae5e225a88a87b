// A report's barriers for a zebpkg command or page: the library's analysis
// on the threads zebpkg --threads asks for, its failures zebpkg's.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <zeb/package/view.hpp>
#include <zeb/profile/barriers.hpp>

#include "cli/selection_options.hpp"

namespace zebpkg {

using zeb::profile::Barrier;
using zeb::profile::BarrierAnalysis;
using zeb::profile::LateCause;
using zeb::profile::LateTile;
using zeb::profile::NoBarriers;
using zeb::profile::PathKernel;

// The barriers of `report` (read from `file`) on `timeline`, among the
// tiles `selection` shows, those released in its window kept, `late` of
// each barrier's last tiles named; the odd samples its walk met said,
// unless `odd_said` (a caller that has said so already). A report whose
// bytes changed underneath fails the command.
[[nodiscard]] std::expected<BarrierAnalysis, NoBarriers> barriers_of(const std::string& file,
                                                                     const zeb::package::ProfileReportView& report,
                                                                     const zeb::profile::Timeline& timeline,
                                                                     const TraceFilter& selection, std::size_t late,
                                                                     bool odd_said = false);
// The same on the report's own axis, opened without a word.
[[nodiscard]] std::expected<BarrierAnalysis, NoBarriers> barriers_of(const std::string& file,
                                                                     const zeb::package::ProfileReportView& report,
                                                                     const TraceFilter& selection, std::size_t late,
                                                                     bool odd_said = false);

}  // namespace zebpkg
