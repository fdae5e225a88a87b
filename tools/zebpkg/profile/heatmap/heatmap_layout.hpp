// A heatmap's colours and layout: tiles down, time across (one column per
// pixel), and the time axis's unit. Shared by the renderer and the tests that
// read pictures back.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <zeb/package/records.hpp>

#include "draw/picture.hpp"
#include "draw/tile_rows.hpp"

namespace zebpkg {

// By ProfileStepKind: Exchange, Compute, Synchronization, Idle.
inline constexpr std::array<Rgb, zeb::package::step_kinds.size()> kind_colours{
    Rgb{0x4c, 0x78, 0xa8}, Rgb{0x54, 0xa2, 0x4b}, Rgb{0xf5, 0x85, 0x18}, Rgb{0xba, 0xb0, 0xac}};
// A cell in which no sample ran.
inline constexpr Rgb empty_cell{0xf2, 0xf2, 0xf2};
// In rows of several tiles: a cell where one tile of the row was busy
// (Exchange or Compute) for at least half of it while most of the row
// synchronized, which the row's shares would hide.
inline constexpr Rgb straggler_cell{0x7b, 0x2d, 0x8e};
// --mark-barriers: each barrier's last tiles outlined from the median
// arrival to the release, where a line marks the release.
inline constexpr Rgb late_mark{0xd6, 0x27, 0x28};
inline constexpr Rgb release_mark{0x00, 0x00, 0x00};
// Where barriers lie closer than this many columns apart on average, only
// every few releases are drawn, lighter, and the outlines are lightened, so
// that a thousand barriers do not blacken the picture.
inline constexpr double dense_barrier_columns = 6;
inline constexpr Rgb dense_release_mark{0xa0, 0xa0, 0xa0};
inline constexpr double dense_late_alpha = 0.35;

using HeatmapLayout = TileRowsLayout;

// Below the plot: the axis, the legend (on two lines where it must) and the
// line that says how cells of several kinds show.
inline constexpr int heatmap_bottom = 112;

[[nodiscard]] inline HeatmapLayout heatmap_layout(std::size_t tiles, int columns) {
  return tile_rows_layout(tiles, columns, heatmap_bottom);
}

// The axis's unit: how many cycles make one, and the caption that names it.
struct AxisUnit {
  double cycles = 1;
  std::string caption = {};
};

// The largest unit of which the window holds at least one: ticks then read
// 0 to a few hundred, never 1e+06. In cycles without a clock, or when
// `in_cycles` asks.
inline AxisUnit axis_unit(double window_cycles, std::uint64_t clock_hz, bool in_cycles = false) {
  if (clock_hz == 0 || in_cycles) {
    constexpr std::pair<double, const char*> counts[] = {
        {1e9, "billions of "}, {1e6, "millions of "}, {1e3, "thousands of "}, {1, ""}};
    for (const auto& [size, words] : counts) {
      if (window_cycles >= size || size == 1) {
        return {size, fmt::format("{}cycles since the run's start{}", words, clock_hz == 0 ? " (clock_hz is 0)" : "")};
      }
    }
  }
  const double hz = static_cast<double>(clock_hz);
  constexpr std::pair<double, const char*> times[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}};
  for (const auto& [seconds, name] : times) {
    if (window_cycles >= seconds * hz || seconds == 1e-9) {
      return {seconds * hz, fmt::format("time since the run's start ({})", name)};
    }
  }
  return {};
}

}  // namespace zebpkg
