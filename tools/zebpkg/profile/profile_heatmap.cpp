// zebpkg profile heatmap: the whole chip in one picture. Tiles run down (by
// number), time across (one column per pixel), and each cell takes the
// colour of the kind of step that filled most of its cycles; a title, tile
// numbers, a time axis and a legend frame it. PNG or SVG, drawn with cairo:
// the cells are one image (crisp at any zoom, small in SVG), the rest vectors.
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

#include "cli/commands.hpp"
#include "profile/barrier_analysis.hpp"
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
#include "profile/trace_filter.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

struct HeatmapOptions {
  std::string report = {};
  std::string output = {};
  std::string format = {};  // png or svg; by default from the output's name
  int width = 1200;
  bool mark_barriers = false;
  TraceFilterOptions filter = {};
};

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

template <class T, void (*Destroy)(T*)>
struct Deleter {
  void operator()(T* p) const { Destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;

// cairo's stream callback into an Output; a failure is kept for the caller
// to raise, since nothing may be thrown through cairo.
struct Sink {
  Output* out;
  std::optional<Failure> failure = {};
};
cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  try {
    sink->out->write(std::string_view(reinterpret_cast<const char*>(data), length));
    return CAIRO_STATUS_SUCCESS;
  } catch (const Failure& failure) {
    sink->failure = failure;
  } catch (...) {
    sink->failure = Failure{sink->out->name(), "writing failed"};
  }
  return CAIRO_STATUS_WRITE_ERROR;
}

void check(cairo_status_t status, const Sink& sink) {
  if (sink.failure) throw *sink.failure;
  if (status != CAIRO_STATUS_SUCCESS)
    fail(sink.out->name(), fmt::format("drawing failed: {}", cairo_status_to_string(status)));
}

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

// A round step for about `count` ticks over `range`: 1, 2 or 5 times a power of ten.
double tick_step(double range, int count) {
  const double raw = range / count;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * magnitude >= raw) return m * magnitude;
  }
  return 10 * magnitude;
}

void text(cairo_t* cr, double x, double y, const std::string& what, double align = 0) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, what.c_str(), &extents);
  cairo_move_to(cr, x - align * extents.x_advance, y);
  cairo_show_text(cr, what.c_str());
}

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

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
      cairo_text_extents_t extents;
      cairo_text_extents(cr, name.c_str(), &extents);
      const bool fits = release + 3 + extents.x_advance <= layout.cell_x(layout.columns);
      text(cr, fits ? release + 3 : from - 3, layout.cell_y(row) + std::max(layout.row_height, 8), name, fits ? 0 : 1);
    }
  }
  cairo_restore(cr);
}

void draw(cairo_t* cr, const HeatmapLayout& layout, const Cells& cells, const Frame& frame) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // The cells, one pixel per column and row, scaled to the rows' height.
  Surface plot(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.columns, static_cast<int>(layout.rows)));
  cairo_surface_flush(plot.get());
  unsigned char* pixels = cairo_image_surface_get_data(plot.get());
  const int stride = cairo_image_surface_get_stride(plot.get());
  if (pixels != nullptr) {
    for (std::size_t row = 0; row < layout.rows; ++row) {
      auto* line = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(row) * stride);
      for (int column = 0; column < layout.columns; ++column) {
        const Rgb c = cells.colour(row, static_cast<std::size_t>(column));
        line[column] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
      }
    }
  }
  cairo_surface_mark_dirty(plot.get());
  cairo_save(cr);
  cairo_translate(cr, HeatmapLayout::left, HeatmapLayout::top);
  cairo_scale(cr, 1, layout.row_height);
  cairo_set_source_surface(cr, plot.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, layout.columns, static_cast<double>(layout.rows));
  cairo_fill(cr);
  cairo_restore(cr);

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  draw_barrier_marks(cr, layout, frame);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 13);
  text(cr, HeatmapLayout::left, 22, frame.title);
  cairo_set_font_size(cr, 10);

  // Tile numbers, as many as fit.
  const int label_every = std::max(1, 12 / layout.row_height);
  for (std::size_t row = 0; row < layout.rows; row += static_cast<std::size_t>(label_every)) {
    const double y = layout.cell_y(row) + std::min(layout.row_height, 12) / 2.0 + 4;
    text(cr, HeatmapLayout::left - 6, y, fmt::format("tile {}", frame.row_tiles[row]), 1);
  }

  // The time axis, from the run's start, in the unit that suits the window
  // (seconds to nanoseconds, or cycles without a clock); none without samples.
  const double axis_y = HeatmapLayout::top + layout.plot_height();
  if (!frame.has_samples) {
    text(cr, HeatmapLayout::left + layout.columns / 2.0, axis_y + 17, "the report has no samples", 0.5);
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
      text(cr, x, axis_y + 17, fmt::format("{:g}", tick), 0.5);
    }
    text(cr, HeatmapLayout::left + layout.columns / 2.0, axis_y + 33, unit.caption, 0.5);
  }

  // The legend.
  double x = HeatmapLayout::left;
  const double legend_y = axis_y + 52;
  const auto swatch = [&](Rgb colour, const std::string& name) {
    set_colour(cr, colour);
    cairo_rectangle(cr, x, legend_y, 12, 12);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, x + 16, legend_y + 10, name);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, name.c_str(), &extents);
    x += 16 + extents.x_advance + 18;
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
  const auto analysis = analyse_barriers(report, filter, 3);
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

void write_heatmap(const HeatmapOptions& options) {
  const Input input = open_message(options.report, Expect::Report);
  const zp::ProfileReportView report = open_report_view(input);
  const TraceFilter& filter = options.filter.filter;
  const bool svg = output_format(options.output, options.format, {{{".png", "png"}, {".svg", "svg"}}, "png"}) == "svg";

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

  OddSamples odd;
  const CycleSpan span = cycle_span(report, &odd);
  odd.warn(input.name());
  frame.window.from = std::max(span.first, filter.from);
  frame.window.to = std::max(std::min(span.last, filter.to), frame.window.from + 1);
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

  Output out(options.output);
  Sink sink{&out, std::nullopt};
  Surface surface(svg ? cairo_svg_surface_create_for_stream(write_to_sink, &sink, layout.width(), layout.height())
                      : cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width(), layout.height()));
  check(cairo_surface_status(surface.get()), sink);
  {
    Context cr(cairo_create(surface.get()));
    draw(cr.get(), layout, cells, frame);
    check(cairo_status(cr.get()), sink);
  }
  if (svg) {
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()), sink);
  } else {
    check(cairo_surface_write_to_png_stream(surface.get(), write_to_sink, &sink), sink);
  }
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
