// The heatmap's picture: tiles run down (by number), time across (one column
// per pixel), each cell in the colour cell_colours.hpp chooses from the
// library's cycles of each kind; a title, tile numbers, a time axis and a
// legend frame it. Drawn with cairo: the cells are one image (crisp at any
// zoom, small in SVG), the rest vectors.
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include <zeb/package/text.hpp>
#include <zeb/profile/heatmap.hpp>

#include "io/failure.hpp"
#include "io/warnings.hpp"
#include "profile/barriers/run_barriers.hpp"
#include "profile/heatmap/cell_colours.hpp"
#include "profile/heatmap/heatmap.hpp"
#include "profile/heatmap/heatmap_layout.hpp"
#include "profile/run_walk.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// The cycles the picture spans on the run's axis, [from, to).
struct Window {
  std::uint64_t from = 0, to = 1;
  [[nodiscard]] double length() const { return static_cast<double>(to - from); }
};

// A barrier as the picture marks it: its release, and its last tiles'
// rows from the median arrival (cycles since the run's start).
struct BarrierMark {
  std::uint64_t median = 0, release = 0;
  std::vector<std::pair<std::size_t, std::uint32_t>> late_rows = {};  // row, tile; the latest first
};

struct Frame {
  std::string title = {};
  std::vector<std::uint32_t> row_tiles = {};  // the first tile of each row
  std::vector<BarrierMark> barriers = {};     // with --mark-barriers
  Window window = {};
  std::uint64_t clock_hz = 0;
  bool axis_in_cycles = false;
  bool has_samples = false;
  bool several_tiles_a_row = false;
};

// Releases (every `every`-th one) in the window, and how many there are.
struct Releases {
  std::size_t shown = 0;
  std::size_t every = 1;
  [[nodiscard]] bool dense() const { return every > 1; }
};

Releases releases_of(const HeatmapLayout& layout, const Frame& frame) {
  Releases releases;
  for (const BarrierMark& barrier : frame.barriers) {
    if (barrier.release >= frame.window.from && barrier.release <= frame.window.to) ++releases.shown;
  }
  const double spacing = layout.columns / std::max<double>(1.0, static_cast<double>(releases.shown));
  if (spacing < dense_barrier_columns) {
    releases.every = static_cast<std::size_t>(std::ceil(dense_barrier_columns / spacing));
  }
  return releases;
}

// Lines at the releases, the last tiles outlined on their rows, and the
// last tile named where there is room (a few dozen barriers at most). Where
// the barriers are dense, every few releases drawn, lighter, and the
// outlines lightened.
void draw_barrier_marks(cairo_t* cr, const HeatmapLayout& layout, const Frame& frame, const Releases& releases) {
  if (frame.barriers.empty()) return;
  const auto x_of = [&](std::uint64_t cycle) {
    const double at = static_cast<double>(std::clamp(cycle, frame.window.from, frame.window.to) - frame.window.from);
    return std::floor(HeatmapLayout::left + at / frame.window.length() * layout.columns);
  };
  const double plot_top = HeatmapLayout::top, plot_bottom = HeatmapLayout::top + layout.plot_height();
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // marks of exact colours, as the cells are
  cairo_set_line_width(cr, 1);
  cairo_set_font_size(cr, 9);
  const bool named = frame.barriers.size() <= 48;
  std::size_t shown = 0;
  for (const BarrierMark& barrier : frame.barriers) {
    if (barrier.release < frame.window.from || barrier.release > frame.window.to) continue;
    const double release = x_of(barrier.release);
    const double from = std::min(x_of(barrier.median), release - 1);
    if (releases.dense()) {
      cairo_set_source_rgba(cr, late_mark.r / 255.0, late_mark.g / 255.0, late_mark.b / 255.0, dense_late_alpha);
    } else {
      set_colour(cr, late_mark);
    }
    for (const auto& [row, tile] : barrier.late_rows) {
      cairo_rectangle(cr, from, layout.cell_y(row), release - from, std::max(layout.row_height, 1));
      cairo_fill(cr);
    }
    if (shown++ % releases.every == 0) {
      set_colour(cr, releases.dense() ? dense_release_mark : release_mark);
      cairo_move_to(cr, release + 0.5, plot_top);
      cairo_line_to(cr, release + 0.5, plot_bottom);
      cairo_stroke(cr);
    }
    if (named && !barrier.late_rows.empty()) {
      set_colour(cr, late_mark);
      const auto& [row, tile] = barrier.late_rows.front();
      // Right of the release where it fits, else left of the outline.
      const std::string name = fmt::format("tile {}", tile);
      const bool fits = release + 3 + text_width(cr, name) <= layout.cell_x(layout.columns);
      draw_text(cr, fits ? release + 3 : from - 3, layout.cell_y(row) + std::max(layout.row_height, 8), name,
                fits ? 0 : 1);
    }
  }
  cairo_restore(cr);
}

void draw(cairo_t* cr, const HeatmapLayout& layout, const CellColours& colours, const Frame& frame) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // The cells, one pixel per column and row, scaled to the rows' height.
  paint_cells(cr, colours, HeatmapLayout::left, HeatmapLayout::top, layout.row_height);

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  const Releases releases = releases_of(layout, frame);
  draw_barrier_marks(cr, layout, frame, releases);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 13);
  draw_text(cr, HeatmapLayout::left, 22, frame.title);
  cairo_set_font_size(cr, 10);

  // Tile numbers, as many as fit.
  const int label_every = std::max(1, 12 / layout.row_height);
  for (std::size_t row = 0; row < layout.rows; row += static_cast<std::size_t>(label_every)) {
    const double y = layout.cell_y(row) + std::min(layout.row_height, 12) / 2.0 + 4;
    draw_text(cr, HeatmapLayout::left - 6, y, fmt::format("tile {}", frame.row_tiles[row]), 1);
  }

  // The time axis, from the run's start, in the unit that suits the window
  // (seconds to nanoseconds, or cycles without a clock); none without samples.
  const double axis_y = HeatmapLayout::top + layout.plot_height();
  if (!frame.has_samples) {
    draw_text(cr, HeatmapLayout::left + layout.columns / 2.0, axis_y + 17, "the report has no samples", 0.5);
  } else {
    const AxisUnit unit = axis_unit(frame.window.length(), frame.clock_hz, frame.axis_in_cycles);
    const double begin = static_cast<double>(frame.window.from) / unit.cycles;
    const double span = frame.window.length() / unit.cycles;
    const double step = tick_step(span, 8);
    cairo_set_line_width(cr, 1);
    // Ticks counted, not added up: far from the run's start a step can be
    // below a double's precision there, and tick += step would not move.
    const double first = std::ceil(begin / step);
    const auto ticks = static_cast<long>(std::min(span / step + 2, 64.0));
    for (long i = 0; i < ticks; ++i) {
      const double tick = (first + static_cast<double>(i)) * step;
      if (tick > begin + span + step * 1e-9) break;
      const double x = HeatmapLayout::left + (tick - begin) / span * layout.columns;
      cairo_move_to(cr, x, axis_y);
      cairo_line_to(cr, x, axis_y + 5);
      cairo_stroke(cr);
      draw_text(cr, x, axis_y + 17, fmt::format("{:g}", tick), 0.5);
    }
    draw_text(cr, HeatmapLayout::left + layout.columns / 2.0, axis_y + 33, unit.caption, 0.5);
  }

  // The legend: what each colour means, and how cells of mixed kinds show.
  double x = HeatmapLayout::left;
  double legend_y = axis_y + 52;
  const auto swatch = [&](Rgb colour, const std::string& name, double alpha = 1) {
    if (x + 16 + text_width(cr, name) > layout.width() - HeatmapLayout::right && x > HeatmapLayout::left) {
      x = HeatmapLayout::left;
      legend_y += 16;
    }
    cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, alpha);
    cairo_rectangle(cr, x, legend_y, 12, 12);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    draw_text(cr, x + 16, legend_y + 10, name);
    x += 16 + text_width(cr, name) + 18;
  };
  for (std::size_t k = 0; k < kind_colours.size(); ++k) {
    swatch(kind_colours[k], zp::name(static_cast<zp::ProfileStepKind>(k)));
  }
  swatch(empty_cell, "no sample");
  if (frame.several_tiles_a_row) swatch(straggler_cell, "a tile busy while most of its row synchronizes");
  if (!frame.barriers.empty()) {
    swatch(late_mark, "last to a barrier (from the median arrival)", releases.dense() ? dense_late_alpha : 1);
    if (releases.dense()) {
      swatch(dense_release_mark, fmt::format("release (one in {} of {} barriers)", releases.every, releases.shown));
    }
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  draw_text(cr, HeatmapLayout::left, legend_y + 28,
            "Along each row, each kind fills as many cells as its share of their cycles" +
                std::string(frame.several_tiles_a_row ? " (over all the row's tiles)" : ""));
}

// The barriers to mark, or none (with a warning) where the report has none
// that can be told apart.
std::vector<BarrierMark> barrier_marks(const std::string& file, const zp::ProfileReportView& report,
                                       const TraceFilter& filter,
                                       const std::unordered_map<std::uint32_t, std::size_t>& row_of_tile) {
  const auto analysis = barriers_of(file, report, filter, 3, true);
  if (!analysis) {
    warn(file, "no barriers marked: " + analysis.error().message);
    return {};
  }
  std::vector<BarrierMark> marks;
  for (const Barrier& barrier : analysis->barriers) {
    BarrierMark& mark = marks.emplace_back();
    mark.median = barrier.median_arrival;
    mark.release = barrier.release;
    for (const LateTile& late : barrier.last_tiles) {
      if (late.late_cycles != 0)
        mark.late_rows.emplace_back(row_of_tile.at(late.tile), late.tile);  // not with the median
    }
  }
  return marks;
}

// The window's end asked for, in cycles; none for the run's own.
std::optional<std::uint64_t> window_end(const HeatmapOptions& options, std::uint64_t clock_hz) {
  if (options.window.seconds > 0 && clock_hz != 0) {
    const double cycles = std::round(options.window.seconds * static_cast<double>(clock_hz));
    constexpr double most = 1.8e19;  // below 2^64, which a double cannot hold exactly
    return cycles < most ? static_cast<std::uint64_t>(cycles) : static_cast<std::uint64_t>(most);
  }
  if (options.window.cycles != 0) return options.window.cycles;
  if (options.span) return options.span->last - options.span->first;
  return std::nullopt;
}

}  // namespace

HeatmapWindow shared_window(std::uint64_t cycles_a, std::uint64_t clock_a, std::uint64_t cycles_b,
                            std::uint64_t clock_b) {
  if (clock_a != clock_b && clock_a != 0 && clock_b != 0) {
    return {.seconds = std::max(static_cast<double>(cycles_a) / static_cast<double>(clock_a),
                                static_cast<double>(cycles_b) / static_cast<double>(clock_b))};
  }
  return {.cycles = std::max<std::uint64_t>({cycles_a, cycles_b, 1}), .axis_in_cycles = clock_a != clock_b};
}

namespace {

std::size_t shown_tiles(const zp::ProfileReportView& report, const TraceFilter& filter) {
  std::size_t shown = 0;
  for (const zp::TileProfileRef tile : report.tiles()) shown += filter.shows_tile(tile.physical_tile) ? 1 : 0;
  return shown;
}

}  // namespace

zeb::profile::HeatmapShape heatmap_shape(const zp::ProfileReportView& report, const HeatmapOptions& options) {
  const HeatmapLayout layout =
      heatmap_layout(std::max<std::size_t>(shown_tiles(report, options.filter.filter), 1), options.width);
  return {.columns = static_cast<std::size_t>(layout.columns),
          .tiles_per_row = layout.tiles_per_row,
          .to = window_end(options, report.clock_hz())};
}

HeatmapDrawing prepare_heatmap(const Input& input, const zp::ProfileReportView& report, const HeatmapOptions& options) {
  const TraceFilter& filter = options.filter.filter;
  const std::size_t shown = shown_tiles(report, filter);
  const HeatmapLayout layout = heatmap_layout(std::max<std::size_t>(shown, 1), options.width);
  auto filled = std::make_shared<std::optional<zeb::profile::HeatmapCells>>();
  if (options.cells == nullptr) {
    // A caller that took the span said what the timeline says of the report.
    const zeb::profile::Timeline timeline =
        options.span ? value_or_fail(input.name(), zeb::profile::Timeline::of(report)) : open_timeline(input, report);
    *filled = value_or_fail(input.name(), zeb::profile::heatmap_cells(report, timeline, heatmap_shape(report, options),
                                                                      walk_options(filter)));
    if (!options.span) warn_odd_samples(input.name(), (*filled)->odd_samples);  // else the caller said them
  }
  const zeb::profile::HeatmapCells* cells = options.cells != nullptr ? options.cells : &**filled;

  Frame frame;
  frame.window = {.from = cells->from, .to = cells->to};
  frame.clock_hz = report.clock_hz();
  frame.axis_in_cycles = options.window.axis_in_cycles;
  frame.has_samples = cells->report_samples != 0;
  frame.several_tiles_a_row = layout.tiles_per_row > 1;
  if (!frame.has_samples) warn(input.name(), "the report has no samples: the heatmap is empty, without a time axis");
  frame.title = fmt::format("{}: {} tile{}", zp::escape_controls(input.name()), shown, shown == 1 ? "" : "s");
  frame.row_tiles.resize(layout.rows);
  for (std::size_t row = 0; row < cells->rows.size(); ++row) frame.row_tiles[row] = cells->rows[row].first_tile;
  warn_if_nothing_shown(
      input.name(), filter,
      {.report_samples = cells->report_samples, .shown_samples = cells->shown_samples, .shown_tiles = shown},
      "heatmap");
  if (options.mark_barriers) {
    std::unordered_map<std::uint32_t, std::size_t> row_of_tile;
    std::vector<std::uint32_t> numbers;
    for (const zp::TileProfileRef tile : report.tiles()) {
      if (filter.shows_tile(tile.physical_tile)) numbers.push_back(tile.physical_tile);
    }
    std::sort(numbers.begin(), numbers.end());
    for (std::size_t rank = 0; rank < numbers.size(); ++rank) row_of_tile.emplace(numbers[rank], layout.row_of(rank));
    frame.barriers = barrier_marks(input.name(), report, filter, row_of_tile);
  }
  return [layout, frame = std::move(frame), filled, cells](PictureFormat format, Output& out) {
    CellColours colours = colour_cells(*cells, walk_threads());
    if (colours.rows() < layout.rows) {  // no tile shown: one empty row
      colours = CellColours(layout.rows, layout.columns);
      for (int column = 0; column < layout.columns; ++column)
        colours.at(0, static_cast<std::size_t>(column)) = empty_cell;
    }
    write_picture(out, format, layout.width(), layout.height(), [&](cairo_t* cr) { draw(cr, layout, colours, frame); });
  };
}

void draw_heatmap(const Input& input, const zp::ProfileReportView& report, const HeatmapOptions& options,
                  PictureFormat format, Output& out) {
  prepare_heatmap(input, report, options)(format, out);
}

}  // namespace zebpkg
