// A command's walk of a report: the run's time axis opened once (and what
// it says of the report warned once), walks on the threads zebpkg --threads
// asks for, and what a walk met said once.
#pragma once

#include <string>

#include <zeb/profile/catching.hpp>
#include <zeb/profile/walk.hpp>

#include "cli/selection_options.hpp"
#include "io/input.hpp"
#include "io/warnings.hpp"
#include "util/walk_threads.hpp"

namespace zebpkg {

// The time axis of `report`, read from `input`; warns once of a tile that
// the report names twice.
[[nodiscard]] inline zeb::profile::Timeline open_timeline(const Input& input,
                                                          const zeb::package::ProfileReportView& report) {
  zeb::profile::Timeline timeline = value_or_fail(input.name(), zeb::profile::Timeline::of(report));
  if (const auto tile = timeline.repeated_tile()) warn(input.name(), zeb::profile::repeated_tile_text(*tile));
  return timeline;
}

// The same with the run's span measured (Timeline::measured), and the odd
// samples of every tile said once: for outputs that need the span before
// they walk, and say nothing more of the samples.
[[nodiscard]] inline zeb::profile::Timeline open_measured_timeline(const Input& input,
                                                                   const zeb::package::ProfileReportView& report) {
  zeb::profile::Timeline timeline =
      value_or_fail(input.name(), zeb::profile::Timeline::measured(report, walk_threads()));
  if (const auto tile = timeline.repeated_tile()) warn(input.name(), zeb::profile::repeated_tile_text(*tile));
  for (const zeb::package::OddSampleNote& note : timeline.odd_samples().notes()) {
    warn(input.name(), zeb::package::describe(note));
  }
  return timeline;
}

[[nodiscard]] inline zeb::profile::WalkOptions walk_options(const TraceFilter& selection = {}) {
  return {.threads = walk_threads(), .selection = selection};
}

// Warns for `file` once for each kind of odd sample met (nothing when none).
inline void warn_odd_samples(const std::string& file, const zeb::profile::OddSampleTally& odd) {
  for (const zeb::package::OddSampleNote& note : odd.notes()) warn(file, zeb::package::describe(note));
}

}  // namespace zebpkg
