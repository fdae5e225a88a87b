// The heatmap of a report, drawn into an output: for `profile heatmap` and
// for the pages that show it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <zeb/package/view.hpp>
#include <zeb/profile/heatmap.hpp>

#include "cli/selection_options.hpp"
#include "draw/picture.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "profile/profile_summary.hpp"

namespace zebpkg {

// How much of the run a heatmap spans across, from the run's start.
struct HeatmapWindow {
  std::uint64_t cycles = 0;  // 0: the run's own span (unless seconds)
  double seconds = 0;        // > 0: this long, in the report's clock (its own span without one)
  // The axis in cycles even where the report has a clock: for runs drawn
  // side by side of which one has none.
  bool axis_in_cycles = false;
};

// The window two runs (of `cycles_a` and `cycles_b` cycles, at `clock_a`
// and `clock_b` Hz, 0 for none) are drawn with, so that their pictures share
// one axis: the longer run's time where their clocks differ (a run at 2 GHz
// is drawn half as wide as one as long in cycles at 1 GHz), the longer
// run's cycles where they run at one clock, or in cycles where one has none.
[[nodiscard]] HeatmapWindow shared_window(std::uint64_t cycles_a, std::uint64_t clock_a, std::uint64_t cycles_b,
                                          std::uint64_t clock_b);

struct HeatmapOptions {
  std::string report = {};
  std::string output = {};
  std::string format = {};  // png or svg; by default from the output's name
  int width = 1200;
  bool mark_barriers = false;
  HeatmapWindow window = {};
  // The report's span, when the caller has taken it (and said what was odd
  // about its samples): the picture then walks the samples once.
  std::optional<CycleSpan> span = {};
  TraceFilterOptions filter = {};
  // The cells, when the caller's own walk filled them (in heatmap_plan's
  // shape, and said what was odd about the samples and the tiles): the
  // picture then walks no sample.
  const zeb::profile::HeatmapCells* cells = nullptr;
};

// The shape the heatmap of `report` is drawn in (its window's end none
// where the run's own span is wanted and the options do not give it).
[[nodiscard]] zeb::profile::HeatmapShape heatmap_shape(const zeb::package::ProfileReportView& report,
                                                       const HeatmapOptions& options);

// The heatmap of `report`, read from `input`, made ready to draw: the report
// is read, and every warning said, now (warnings name the input). The drawing
// reads neither the report nor `options` again (only the cells they give,
// which must outlive it), so that it may run on another thread while this
// one goes on with the report. It draws into an output, not committed.
using HeatmapDrawing = std::function<void(PictureFormat, Output&)>;
[[nodiscard]] HeatmapDrawing prepare_heatmap(const Input& input, const zeb::package::ProfileReportView& report,
                                             const HeatmapOptions& options);

// Draws the heatmap of `report`, read from `input`, into `out` (not
// committed). Warnings name the input.
void draw_heatmap(const Input& input, const zeb::package::ProfileReportView& report, const HeatmapOptions& options,
                  PictureFormat format, Output& out);

}  // namespace zebpkg
