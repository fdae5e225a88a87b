// zebpkg profile heatmap: the whole chip in one picture. Tiles run down (by
// number), time across (one column per pixel), and each cell takes the
// colour of the kind of step that filled most of its cycles; a title, tile
// numbers, a time axis and a legend frame it. PNG or SVG, drawn with cairo:
// the cells are one image (crisp at any zoom, small in SVG), the rest vectors.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

#include "cli/commands.hpp"
#include "profile/heatmap.hpp"
#include "profile/barriers/run_barriers.hpp"
#include "profile/odd_samples.hpp"
#include "cli/output_format.hpp"
#include "profile/heatmap_layout.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/message_input.hpp"
#include "profile/profile_summary.hpp"
#include "profile/sample_walk.hpp"
#include "util/work_sharing.hpp"
#include "cli/selection_options.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// The cycles of each kind in each cell, rows by columns.
class Cells {
 public:
  Cells(std::size_t rows, int columns) : columns_(static_cast<std::size_t>(columns)), cycles_(rows * columns_) {}
  std::array<float, zp::step_kinds.size()>& at(std::size_t row, std::size_t column) {
    return cycles_[row * columns_ + column];
  }
  // The cell's colour: its dominant kind's, or empty.
  [[nodiscard]] Rgb colour(std::size_t row, std::size_t column) const {
    const auto& cell = cycles_[row * columns_ + column];
    const auto most = std::max_element(cell.begin(), cell.end());
    return *most > 0 ? kind_colours[static_cast<std::size_t>(most - cell.begin())] : empty_cell;
  }

 private:
  std::size_t columns_;
  std::vector<std::array<float, zp::step_kinds.size()>> cycles_;
};

// The unwrapped cycles the picture spans, [from, to).
struct Window {
  std::uint64_t from = 0, to = 1;
  [[nodiscard]] double length() const { return static_cast<double>(to - from); }
};

// Sums every shown sample's cycles into the cells it overlaps. A row is
// filled by one worker, its tiles in report order, so the sums come out
// the same on every run.
Cells fill_cells(const zp::ProfileReportView& report, const TraceFilter& filter, const HeatmapLayout& layout,
                 const std::vector<std::vector<std::size_t>>& tiles_of_row, const Window& window, ShownCounts& counts) {
  Cells cells(layout.rows, layout.columns);
  const double per_column = window.length() / layout.columns;
  WorkerReaders readers(report);
  std::array<std::uint64_t, 2> shown_samples{};
  share_out(layout.rows, [&](int worker, std::size_t row) {
    std::uint64_t shown = 0;  // counted here, not in shown_samples, whose line both workers would share
    for (const std::size_t tile : tiles_of_row[row]) {
      walk_sample_times(readers.root(worker), tile, [&](const SampleTimes& sample) {
        if (!filter.shows(sample.start, sample.end)) return;
        ++shown;
        const std::uint64_t from = std::max(sample.start, window.from), to = std::min(sample.end, window.to);
        if (to <= from) return;
        const double a = static_cast<double>(from - window.from), b = static_cast<double>(to - window.from);
        const auto first = static_cast<std::size_t>(std::clamp(std::floor(a / per_column), 0.0, layout.columns - 1.0));
        const auto last =
            static_cast<std::size_t>(std::clamp(std::ceil(b / per_column) - 1, 0.0, layout.columns - 1.0));
        const auto kind = static_cast<std::size_t>(sample.kind());
        for (std::size_t column = first; column <= last; ++column) {
          const double overlap = std::min(b, (static_cast<double>(column) + 1) * per_column) -
                                 std::max(a, static_cast<double>(column) * per_column);
          if (overlap > 0) cells.at(row, column)[kind] += static_cast<float>(overlap);
        }
      });
    }
    shown_samples[static_cast<std::size_t>(worker)] += shown;
  });
  counts.shown_samples = shown_samples[0] + shown_samples[1];
  return cells;
}

// A barrier as the picture marks it: its release, and its last tiles'
// rows from the median arrival (unwrapped cycles).
struct BarrierMark {
  std::uint64_t median = 0, release = 0;
  std::vector<std::pair<std::size_t, std::uint32_t>> late_rows = {};  // row, tile; the latest first
};

struct Frame {
  std::string title = {};
  std::vector<std::uint32_t> row_tiles = {};  // the first tile of each row
  std::vector<BarrierMark> barriers = {};     // with --mark-barriers
  Window window = {};
  std::uint64_t run_start = 0;  // the report's first cycle
  std::uint64_t clock_hz = 0;
  bool has_samples = false;
};

// Lines at the releases, the last tiles outlined on their rows, and the
// last tile named where there is room (a few dozen barriers at most).
void draw_barrier_marks(cairo_t* cr, const HeatmapLayout& layout, const Frame& frame) {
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
  for (const BarrierMark& barrier : frame.barriers) {
    if (barrier.release < frame.window.from || barrier.release > frame.window.to) continue;
    const double release = x_of(barrier.release);
    set_colour(cr, release_mark);
    cairo_move_to(cr, release + 0.5, plot_top);
    cairo_line_to(cr, release + 0.5, plot_bottom);
    cairo_stroke(cr);
    set_colour(cr, late_mark);
    const double from = std::min(x_of(barrier.median), release - 1);
    for (const auto& [row, tile] : barrier.late_rows) {
      cairo_rectangle(cr, from, layout.cell_y(row), release - from, std::max(layout.row_height, 1));
      cairo_fill(cr);
    }
    if (named && !barrier.late_rows.empty()) {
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

void draw(cairo_t* cr, const HeatmapLayout& layout, const Cells& cells, const Frame& frame) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // The cells, one pixel per column and row, scaled to the rows' height.
  CellColours colours(layout.rows, layout.columns);
  for (std::size_t row = 0; row < layout.rows; ++row) {
    for (int column = 0; column < layout.columns; ++column) {
      colours.at(row, static_cast<std::size_t>(column)) = cells.colour(row, static_cast<std::size_t>(column));
    }
  }
  paint_cells(cr, colours, HeatmapLayout::left, HeatmapLayout::top, layout.row_height);

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  draw_barrier_marks(cr, layout, frame);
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
    const AxisUnit unit = axis_unit(frame.window.length(), frame.clock_hz);
    const double begin = static_cast<double>(frame.window.from - frame.run_start) / unit.cycles;
    const double span = frame.window.length() / unit.cycles;
    const double step = tick_step(span, 8);
    cairo_set_line_width(cr, 1);
    for (double tick = std::ceil(begin / step) * step; tick <= begin + span + step * 1e-9; tick += step) {
      const double x = HeatmapLayout::left + (tick - begin) / span * layout.columns;
      cairo_move_to(cr, x, axis_y);
      cairo_line_to(cr, x, axis_y + 5);
      cairo_stroke(cr);
      draw_text(cr, x, axis_y + 17, fmt::format("{:g}", tick), 0.5);
    }
    draw_text(cr, HeatmapLayout::left + layout.columns / 2.0, axis_y + 33, unit.caption, 0.5);
  }

  // The legend.
  double x = HeatmapLayout::left;
  const double legend_y = axis_y + 52;
  const auto swatch = [&](Rgb colour, const std::string& name) {
    set_colour(cr, colour);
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
  if (!frame.barriers.empty()) swatch(late_mark, "last to a barrier (from the median arrival)");
}

// The barriers to mark, or none (with a warning) where the report has none
// that can be told apart.
std::vector<BarrierMark> barrier_marks(const std::string& file, const zp::ProfileReportView& report,
                                       const TraceFilter& filter,
                                       const std::unordered_map<std::uint32_t, std::size_t>& row_of_tile,
                                       std::uint64_t origin) {
  const auto analysis = barriers_of(file, report, filter, 3, true);
  if (!analysis) {
    warn(file, "no barriers marked: " + analysis.error().message);
    return {};
  }
  std::vector<BarrierMark> marks;
  for (const Barrier& barrier : analysis->barriers) {
    BarrierMark& mark = marks.emplace_back();
    mark.median = origin + barrier.median_arrival;
    mark.release = origin + barrier.release;
    for (const LateTile& late : barrier.last_tiles) {
      if (late.late_cycles != 0)
        mark.late_rows.emplace_back(row_of_tile.at(late.tile), late.tile);  // not with the median
    }
  }
  return marks;
}

}  // namespace

void draw_heatmap(const Input& input, const zp::ProfileReportView& report, const HeatmapOptions& options,
                  PictureFormat format, Output& out) {
  const TraceFilter& filter = options.filter.filter;

  // Tiles by number, several to a row beyond the layout's limit.
  const auto tiles = report.tiles();
  std::vector<std::pair<std::uint32_t, std::size_t>> shown;  // tile number, place in the report
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (filter.shows_tile(tiles[i].physical_tile)) shown.emplace_back(tiles[i].physical_tile, i);
  }
  std::sort(shown.begin(), shown.end());
  const HeatmapLayout layout = heatmap_layout(std::max<std::size_t>(shown.size(), 1), options.width);
  std::vector<std::vector<std::size_t>> tiles_of_row(layout.rows);  // places in the report, in order
  Frame frame;
  frame.row_tiles.resize(layout.rows);
  for (std::size_t rank = 0; rank < shown.size(); ++rank) {
    tiles_of_row[layout.row_of(rank)].push_back(shown[rank].second);
    if (rank % layout.tiles_per_row == 0) frame.row_tiles[layout.row_of(rank)] = shown[rank].first;
  }
  for (auto& row : tiles_of_row) std::sort(row.begin(), row.end());

  const CycleSpan span = options.span ? *options.span : [&] {
    OddSamples odd;
    const CycleSpan taken = cycle_span(report, &odd);
    odd.warn(input.name());
    return taken;
  }();
  frame.window.from = std::max(span.first, filter.from);
  const std::uint64_t last = options.window_cycles != 0 ? span.first + options.window_cycles : span.last;
  frame.window.to = std::max(std::min(last, filter.to), frame.window.from + 1);
  frame.run_start = span.first;
  frame.clock_hz = report.clock_hz();
  frame.has_samples = span.samples != 0;
  if (!frame.has_samples) warn(input.name(), "the report has no samples: the heatmap is empty, without a time axis");
  frame.title =
      fmt::format("{}: {} tile{}", zp::escape_controls(input.name()), shown.size(), shown.size() == 1 ? "" : "s");
  ShownCounts counts{.report_samples = span.samples, .shown_tiles = shown.size()};
  const Cells cells = fill_cells(report, filter, layout, tiles_of_row, frame.window, counts);
  warn_if_nothing_shown(input.name(), filter, counts, "heatmap");
  if (options.mark_barriers) {
    std::unordered_map<std::uint32_t, std::size_t> row_of_tile;
    for (std::size_t rank = 0; rank < shown.size(); ++rank) row_of_tile[shown[rank].first] = layout.row_of(rank);
    frame.barriers = barrier_marks(input.name(), report, filter, row_of_tile, span.first);
  }

  write_picture(out, format, layout.width(), layout.height(), [&](cairo_t* cr) { draw(cr, layout, cells, frame); });
}

namespace {

void write_heatmap(const HeatmapOptions& options) {
  const Input input = open_message(options.report, Expect::Report);
  const zp::ProfileReportView report = open_report_view(input);
  const bool svg = output_format(options.output, options.format, {{{".png", "png"}, {".svg", "svg"}}, "png"}) == "svg";
  Output out(options.output);
  draw_heatmap(input, report, options, svg ? PictureFormat::Svg : PictureFormat::Png, out);
  out.commit();
}

}  // namespace

void add_profile_heatmap_command(CLI::App& profile) {
  auto* command = profile.add_subcommand(
      "heatmap", "Draw the whole chip: tiles down, time across, each cell coloured by its dominant kind (PNG or SVG)");
  auto options = std::make_shared<HeatmapOptions>();
  command->add_option("REPORT", options->report, "Profile report, or - for standard input")->required();
  command->add_option("-o,--output", options->output, "Picture file (.png or .svg), or - for standard output")
      ->required();
  command
      ->add_option("--format", options->format,
                   "png or svg (default: from the output's name, .png or .svg in any case; png for standard output)")
      ->check(CLI::IsMember({"png", "svg"}));
  command->add_option("--width", options->width, "Pixels of time across (100 to 4096)")
      ->check(unsigned_number(4096, 100));
  command->add_flag("--mark-barriers", options->mark_barriers,
                    "Mark each barrier's release and outline its last tiles (see profile barriers)");
  add_trace_filter_options(*command, options->filter);
  on_run(command, [options] {
    options->filter.apply();
    write_heatmap(*options);
  });
}

}  // namespace zebpkg
