// Where things lie in a heatmap picture: tiles down (in rows, several tiles
// to a row beyond max_rows), time across (one column per pixel), margins for
// the title, tile numbers, time axis (and its unit) and legend. Shared by the renderer and
// the tests that read pictures back.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <zeb/package/records.hpp>

namespace zebpkg {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// By ProfileStepKind: Exchange, Compute, Synchronization, Idle.
inline constexpr std::array<Rgb, zeb::package::step_kinds.size()> kind_colours{
    Rgb{0x4c, 0x78, 0xa8}, Rgb{0x54, 0xa2, 0x4b}, Rgb{0xf5, 0x85, 0x18}, Rgb{0xba, 0xb0, 0xac}};
// A cell in which no sample ran.
inline constexpr Rgb empty_cell{0xf2, 0xf2, 0xf2};
// --mark-barriers: each barrier's last tiles outlined from the median
// arrival to the release, where a line marks the release.
inline constexpr Rgb late_mark{0xd6, 0x27, 0x28};
inline constexpr Rgb release_mark{0x00, 0x00, 0x00};

struct HeatmapLayout {
  static constexpr std::size_t max_rows = 2048;
  static constexpr int left = 90, right = 20, top = 36, bottom = 84;

  std::size_t tiles = 0;
  std::size_t tiles_per_row = 1;
  std::size_t rows = 0;
  int columns = 0;  // the plot's width in pixels
  int row_height = 1;

  [[nodiscard]] int plot_height() const { return static_cast<int>(rows) * row_height; }
  [[nodiscard]] int width() const { return left + columns + right; }
  [[nodiscard]] int height() const { return top + plot_height() + bottom; }
  // The picture's top-left pixel of a cell.
  [[nodiscard]] int cell_x(int column) const { return left + column; }
  [[nodiscard]] int cell_y(std::size_t row) const { return top + static_cast<int>(row) * row_height; }
  // The row of the tile ranked `rank` by number among those shown.
  [[nodiscard]] std::size_t row_of(std::size_t rank) const { return rank / tiles_per_row; }
};

[[nodiscard]] inline HeatmapLayout heatmap_layout(std::size_t tiles, int columns) {
  HeatmapLayout layout;
  layout.tiles = tiles;
  layout.columns = columns;
  layout.tiles_per_row = std::max<std::size_t>(1, (tiles + HeatmapLayout::max_rows - 1) / HeatmapLayout::max_rows);
  layout.rows = (tiles + layout.tiles_per_row - 1) / layout.tiles_per_row;
  layout.row_height = layout.rows <= 32 ? 16 : layout.rows <= 128 ? 6 : layout.rows <= 512 ? 2 : 1;
  return layout;
}

// The axis's unit: how many cycles make one, and the caption that names it.
struct AxisUnit {
  double cycles = 1;
  std::string caption = {};
};

// The largest unit of which the window holds at least one: ticks then read
// 0 to a few hundred, never 1e+06.
inline AxisUnit axis_unit(double window_cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) {
    constexpr std::pair<double, const char*> counts[] = {
        {1e9, "billions of "}, {1e6, "millions of "}, {1e3, "thousands of "}, {1, ""}};
    for (const auto& [size, words] : counts) {
      if (window_cycles >= size || size == 1) {
        return {size, fmt::format("{}cycles since the run's start (clock_hz is 0)", words)};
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
