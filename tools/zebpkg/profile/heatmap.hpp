// The heatmap of a report, drawn into an output: for `profile heatmap` and
// for the pages that show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <zeb/package/view.hpp>

#include "draw/picture.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "profile/profile_summary.hpp"
#include "cli/selection_options.hpp"

namespace zebpkg {

struct HeatmapOptions {
  std::string report = {};
  std::string output = {};
  std::string format = {};  // png or svg; by default from the output's name
  int width = 1200;
  bool mark_barriers = false;
  // Cycles across from the run's start; 0 for the run's own span (two runs
  // drawn with the same span share one time scale).
  std::uint64_t window_cycles = 0;
  // The report's span, when the caller has taken it (and said what was odd
  // about its samples): the picture then walks the samples once.
  std::optional<CycleSpan> span = {};
  TraceFilterOptions filter = {};
};

// Draws the heatmap of `report`, read from `input`, into `out` (not
// committed). Warnings name the input.
void draw_heatmap(const Input& input, const zeb::package::ProfileReportView& report, const HeatmapOptions& options,
                  PictureFormat format, Output& out);

}  // namespace zebpkg
