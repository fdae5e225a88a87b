// The page of a run, and of a run against its baseline: the run at a
// glance, the heatmap, kernels, barriers and stragglers, the busiest and
// idlest tiles, and how to open the same run in Perfetto and pprof.
#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <zeb/package/shown.hpp>

#include "io/names.hpp"
#include "io/warnings.hpp"
#include "page/busy_tiles.hpp"
#include "page/html.hpp"
#include "page/page_text.hpp"
#include "page/pages.hpp"
#include "io/failure.hpp"
#include "profile/barriers/barrier_report.hpp"
#include "profile/runs/diff_columns.hpp"
#include "profile/heatmap/heatmap.hpp"
#include "profile/run_walk.hpp"
#include "profile/runs/report_info.hpp"
#include "profile/summary/summary_columns.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Kernels the verdict names.
constexpr std::size_t costliest_kernels = 3;
// Tiles named at each end of the busiest-to-idlest order.
constexpr std::size_t end_tiles = 10;
// Barriers listed, the costliest first; stragglers and causes listed.
constexpr std::size_t listed_barriers = 50;
// Caps the table of tiles; the table of kernels after it is passed whole.
constexpr std::size_t listed_stragglers = 20;

// Draws the heatmap of `report` across `window` from its start (by default its own span).
std::function<void(Output&)> heatmap_of(const Input& input, const zp::ProfileReportView& report, const CycleSpan& span,
                                        HeatmapWindow window = {}) {
  return [&input, &report, span, window](Output& png) {
    draw_heatmap(input, report, HeatmapOptions{.window = window, .span = span}, PictureFormat::Png, png);
  };
}

// The run's cycles, as captions and the verdict say them; `count` writes
// each count (plain digits by default, marked for grouping in the verdict).
std::string span_caption(const ReportInfo& info, CountText count = nullptr) {
  if (!info.first_cycle) return "no samples";
  const auto n = [count](std::uint64_t cycles) { return count != nullptr ? count(cycles) : std::to_string(cycles); };
  return fmt::format("cycles {}..{} ({} cycles{})", n(*info.first_cycle), n(*info.last_cycle), n(info.span_cycles),
                     info.span_us ? fmt::format(", {:.3f} us", *info.span_us) : "");
}

// The columns are chosen from the summary itself, so they follow whether its durations can be
// given in time; when they cannot, the note explains why only cycles appear.
void glance(HtmlPage& page, const ReportInfo& info, const Summary& by_kind) {
  page.begin_section("glance", "The run at a glance");
  page.members("info", report_info_members(), info);
  if (!by_kind.timed()) page.paragraph("clock_hz is 0: durations in cycles only", "note");
  page.heading("Cycles by kind");
  page.table("kinds", summary_columns(by_kind), by_kind.rows);
  page.end_section();
}

void heatmap(HtmlPage& page, const Input& input, const ReportInfo& info, const std::string& png) {
  page.begin_section("heatmap", "Heatmap");
  page.picture("heatmap of every tile over the run",
               fmt::format("Every tile a row, time across, each kind of step in as many cells of a row as its share "
                           "of their cycles: {}. The same as zebpkg profile heatmap {} -o chip.png.",
                           span_caption(info), shell_quoted(input.name())),
               [&png](Output& out) { out.write(png); });
  page.end_section();
}

// `drawing` run into `png` on a thread of its own, joined when this goes.
class DrawnAside {
 public:
  DrawnAside(HeatmapDrawing drawing, std::string& png) : drawing_(std::move(drawing)), png_(png) {
    try {
      thread_ = std::jthread([this] { draw(); });
    } catch (const std::system_error&) {
      draw();  // no thread to be had
    }
  }
  // The picture, or what its drawing threw.
  void wait() {
    if (thread_.joinable()) thread_.join();
    if (failed_) std::rethrow_exception(failed_);
  }

 private:
  void draw() noexcept {
    try {
      Output memory(&png_);
      drawing_(PictureFormat::Png, memory);
    } catch (...) {
      failed_ = std::current_exception();
    }
  }
  HeatmapDrawing drawing_;
  std::string& png_;
  std::exception_ptr failed_;
  std::jthread thread_;  // last: started once the rest is in place, joined first
};

void kernels(HtmlPage& page, const Input& input, const Summary& by_kernel) {
  page.begin_section("kernels", "Kernels");
  page.paragraph("Nearest-rank percentiles of each kernel's step durations; click a heading to sort.", "note");
  page.table("kernel-summary", summary_columns(by_kernel), by_kernel.rows,
             fmt::format("zebpkg profile summary {} --by kernel", shell_quoted(input.name())));
  page.end_section();
}

using AnalysedBarriers = std::expected<BarrierReport, NoBarriers>;

// Why there is no barrier analysis, in the words profile barriers says it.
std::string no_barriers_text(const NoBarriers& why) {
  return why.none ? why.message : "no barrier analysis: " + why.message;
}

// What a performance engineer asks first: how long the run took, what the
// barriers cost and who made the chip wait, the critical path, and the
// kernels that took most of the tiles' cycles.
void verdict(HtmlPage& page, const ReportInfo& info, const AnalysedBarriers& analysed, const Summary& by_kernel) {
  page.begin_section("verdict", "Verdict");
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}{}{}", counted(info.tiles, "tile", "tiles"), info.first_cycle ? " over " : ", ",
                              span_caption(info, marked_count)));
  if (analysed) {
    const std::string said = verdict_text(*analysed, marked_count);
    for (std::size_t at = 0; at < said.size();) {
      const std::size_t end = std::min(said.find('\n', at), said.size());
      if (end > at) lines.emplace_back(said.substr(at, end - at));
      at = end + 1;
    }
  } else {
    lines.push_back(no_barriers_text(analysed.error()));
  }
  std::vector<std::string> costliest;
  for (std::size_t i = 0; i < by_kernel.rows.size() && i < costliest_kernels; ++i) {
    const SummaryRow& row = by_kernel.rows[i];
    costliest.push_back(
        fmt::format("{} {:.2f}%", zp::shown_name(row.key, "kernel"), share_percent(row, by_kernel.total_cycles)));
  }
  if (!costliest.empty()) {
    lines.push_back(
        fmt::format("kernels with the most of the tiles' cycles (in steps of every kind, as the kernels' "
                    "table counts them): {}",
                    fmt::join(costliest, ", ")));
  }
  page.list("verdict-lines", lines, "verdict-list");
  page.end_section();
}

void barriers(HtmlPage& page, const Input& input, const AnalysedBarriers& analysed) {
  page.begin_section("barriers", "Barriers and stragglers");
  if (!analysed) {
    page.paragraph(no_barriers_text(analysed.error()), "note");
    page.end_section();
    return;
  }
  const std::string name = shell_quoted(input.name());
  page.paragraph("What they cost in all is in the verdict at the top.", "note");
  page.heading("The costliest barriers");
  page.table("barrier-list", barrier_columns(), shown_barriers(*analysed, listed_barriers),
             fmt::format("zebpkg profile barriers {}", name));
  page.heading("Tiles most often last");
  std::vector<TileStraggle> tiles = analysed->tiles;
  if (tiles.size() > listed_stragglers) tiles.resize(listed_stragglers);
  page.table("stragglers", tile_straggle_columns(), tiles);
  page.heading("What made the last tiles late, and the critical path");
  page.table("late-kernels", kernel_straggle_columns(), analysed->kernels,
             fmt::format("zebpkg profile barriers {} --by kernel", name));
  page.end_section();
}

void busiest_and_idlest(HtmlPage& page, const BusyTiles& tiles) {
  page.begin_section("tiles", "Busiest and idlest tiles");
  page.paragraph(
      "By the cycles of their samples of every kind but Idle (non_idle_cycles): a tile that only idled is the "
      "idlest. The other columns are profile summary --by tile's, of all their samples.",
      "note");
  page.heading("Busiest");
  page.table("busiest", busy_tile_columns(tiles.by_tile), tiles.busiest);
  page.heading("Idlest");
  page.table("idlest", busy_tile_columns(tiles.by_tile), tiles.idlest);
  page.end_section();
}

void elsewhere(HtmlPage& page, const Input& input) {
  const std::string name = shell_quoted(input.name());
  page.begin_section("open", "The same run in Perfetto and pprof");
  // The numbered placeholder lets one quoted name fill three of the commands. The go tool lines
  // read run.pb.gz, which the pprof command above them writes, so their order matters.
  page.preformatted(
      fmt::format("zebpkg profile trace {0} -o run.pftrace     # open run.pftrace in the Perfetto UI\n"
                  "zebpkg profile pprof {0} -o run.pb.gz\n"
                  "go tool pprof -top -sample_index=cycles run.pb.gz\n"
                  "go tool pprof -http=localhost:8080 run.pb.gz  # flame graph, by kernel and operation\n"
                  "zebpkg profile barriers {0}                  # every barrier, --by tile or kernel\n",
                  name));
  page.end_section();
}

// What changed from A to B, first: the span, and the groups that changed
// most (as the table below ranks them).
std::vector<std::string> comparison_verdict(const ReportInfo& a, const ReportInfo& b, const DiffRuns& runs) {
  constexpr std::size_t changes_named = 3;
  const auto signed_percent = [](double from, double to) {
    return from == 0 ? std::string("new") : fmt::format("{:+.2f}%", 100.0 * (to - from) / from);
  };
  std::vector<std::string> lines;
  if (a.span_us && b.span_us && runs.timed) {
    lines.push_back(fmt::format("span: {:.3f} us in A, {:.3f} us in B ({})", *a.span_us, *b.span_us,
                                signed_percent(*a.span_us, *b.span_us)));
  } else {
    lines.push_back(fmt::format(
        "span: {} cycles in A, {} in B ({} cycles, {})", marked_count(a.span_cycles), marked_count(b.span_cycles),
        marked_change(static_cast<std::int64_t>(b.span_cycles) - static_cast<std::int64_t>(a.span_cycles)),
        signed_percent(static_cast<double>(a.span_cycles), static_cast<double>(b.span_cycles))));
  }
  std::vector<std::string> changed;
  for (const DiffRow& row : runs.rows) {
    // As the table below compares them: in time or in cycles, its own percent.
    if (changed.size() == changes_named || row.measured_change() == 0) break;
    const std::string amount =
        runs.timed ? fmt::format("{:+.3f} us", row.measured_change()) : marked_change(row.change()) + " cycles";
    const auto percent = row.change_percent();
    changed.push_back(fmt::format("{} {} ({})", zp::shown_name(row.key, runs.by), amount,
                                  percent                ? fmt::format("{:+.2f}%", *percent)
                                  : row.status().empty() ? std::string("from none")
                                                         : std::string(row.status())));
  }
  lines.push_back(changed.empty() ? fmt::format("no {} changed", runs.by)
                                  : fmt::format("largest changes by {}: {}", runs.by, fmt::join(changed, ", ")));
  return lines;
}

}  // namespace

void write_report_page(const Input& input, const zp::ProfileReportView& report, Output& out) {
  namespace zf = zeb::profile;
  static const std::array<std::string, 2> page_groupings{"kind", "kernel"};
  HtmlPage page(out);
  warn_unknown_fields(input, report.unknown_fields());
  // The run's span first, from its counters alone (the heatmap's columns
  // need it), then one walk of the samples for every section: the
  // summaries, the heatmap's cells, the barriers' arrivals and the tiles'
  // cycles; the later passes (the barriers', the busiest and idlest tiles')
  // read only the intervals and tiles they need.
  const zf::Timeline timeline = open_measured_timeline(input, report);
  const zf::RunSpan run_span = timeline.span().value_or(zf::RunSpan{});
  const CycleSpan span = counter_span(timeline, run_span);
  zf::HeatmapShape shape = heatmap_shape(report, HeatmapOptions{});
  shape.to = run_span.last;
  zf::HeatmapPlan plan = value_or_fail(input.name(), zf::plan_heatmap(report, shape, {}));
  zf::Walk walk(report, timeline, walk_options());
  const zf::SummarySink summary(groupings_named(page_groupings));
  const zf::HeatmapSink cells(plan.cells, plan.row_of);
  auto [groups, filled, arrivals, worked] = value_or_fail(
      input.name(),
      zf::walked(report, [&] { return walk.run(summary, cells, zf::BarrierArrivals{}, TileCyclesSink{}); }));
  const std::vector<Summary> summaries = summaries_from(page_groupings, report.clock_hz(), std::move(groups));
  // The picture is drawn (mostly on one thread) while this one analyses the
  // barriers and the tiles, which read the report.
  HeatmapOptions picture;
  picture.span = span;
  picture.cells = &filled;
  std::string png;
  DrawnAside drawn(prepare_heatmap(input, report, picture), png);
  zf::BarriersFound found = value_or_fail(input.name(), zf::analyse_arrivals(walk, std::move(arrivals)));
  const AnalysedBarriers analysed = barrier_report_from(input, report, std::move(found), "barrier");
  const BusyTiles busy = busy_and_idle_tiles(input, report, timeline, worked, end_tiles);
  const ReportInfo info = report_info(input, report, span);
  drawn.wait();
  page.title(fmt::format("{}: profile report", input.name()),
             fmt::format("{}, {}, {}", counted(info.tiles, "tile", "tiles"), counted(info.samples, "sample", "samples"),
                         span_caption(info)));
  page.contents({{"verdict", "Verdict"},
                 {"glance", "At a glance"},
                 {"heatmap", "Heatmap"},
                 {"kernels", "Kernels"},
                 {"barriers", "Barriers"},
                 {"tiles", "Tiles"},
                 {"open", "Perfetto and pprof"}});
  verdict(page, info, analysed, summaries[1]);
  glance(page, info, summaries[0]);
  heatmap(page, input, info, png);
  kernels(page, input, summaries[1]);
  barriers(page, input, analysed);
  busiest_and_idlest(page, busy);
  elsewhere(page, input);
  page.finish();
}

ExitStatus write_comparison_page(const Input& input_a, const zp::ProfileReportView& a, const Input& input_b,
                                 const zp::ProfileReportView& b, const ComparisonOptions& options, Output& out) {
  HtmlPage page(out);
  warn_unknown_fields(input_a, a.unknown_fields());
  warn_unknown_fields(input_b, b.unknown_fields());
  // Odd samples are said by the comparison's own walks, once for each run.
  const CycleSpan span_a = report_span(input_a, a), span_b = report_span(input_b, b);
  const ReportInfo info_a = report_info(input_a, a, span_a);
  const ReportInfo info_b = report_info(input_b, b, span_b);
  std::vector<std::string> grown;
  const DiffRuns runs = diff_runs(input_a, a, input_b, b, options.by, options.measure, options.fail_above, grown);
  page.title(fmt::format("{} against {}", input_b.name(), input_a.name()),
             fmt::format("profile diff {} {} --by {}", input_a.name(), input_b.name(), options.by));
  page.contents({{"verdict", "Verdict"}, {"diff", "By " + options.by}, {"heatmaps", "Heatmaps"}});

  page.begin_section("verdict", "Verdict");
  if (options.fail_above) {
    if (grown.empty()) {
      page.paragraph(fmt::format("pass: no {} grew by more than {}%", options.by, *options.fail_above), "verdict pass");
    } else {
      page.paragraph(fmt::format("fail: {} group{} grew by more than {}%", grown.size(), grown.size() == 1 ? "" : "s",
                                 *options.fail_above),
                     "verdict fail");
      std::string lines;
      for (const std::string& line : grown) lines += line + "\n";
      page.preformatted(lines);
    }
  } else {
    page.paragraph("No gate: give --fail-above PERCENT for a pass or fail.", "note");
  }
  page.list("verdict-lines", comparison_verdict(info_a, info_b, runs), "verdict-list");
  if (runs.clock_a != runs.clock_b) {
    page.paragraph(fmt::format("The runs ran at {} and {}: {}.", clock_text(runs.clock_a), clock_text(runs.clock_b),
                               compared_how(runs.timed)),
                   "note");
  }
  page.begin_block("pair");
  for (const auto& [side, info] : {std::pair{"a", &info_a}, std::pair{"b", &info_b}}) {
    page.begin_block();
    page.heading(fmt::format("{}: {}", side == std::string_view("a") ? "A" : "B", info->file));
    page.members(fmt::format("info-{}", side), report_info_members(), *info);
    page.end_block();
  }
  page.end_block();
  page.end_section();

  page.begin_section("diff", "By " + options.by + ", largest changes first");
  page.table("diff-rows", diff_columns(options.by, options.fail_above.has_value(), runs.timed), runs.rows,
             fmt::format("zebpkg profile diff {} {} --by {} --in {}", shell_quoted(input_a.name()),
                         shell_quoted(input_b.name()), options.by, runs.timed ? "time" : "cycles"),
             [](const DiffRow& row) { return row.over_limit; });
  page.end_section();

  // One time axis: both pictures span the longer run (in time where the clocks differ).
  const HeatmapWindow window = shared_window(info_a.span_cycles, runs.clock_a, info_b.span_cycles, runs.clock_b);
  page.begin_section("heatmaps", "Heatmaps on one time scale");
  page.picture("heatmap of run A", fmt::format("A: {}, {}", input_a.name(), span_caption(info_a)),
               heatmap_of(input_a, a, span_a, window));
  page.picture("heatmap of run B", fmt::format("B: {}, {}", input_b.name(), span_caption(info_b)),
               heatmap_of(input_b, b, span_b, window));
  page.end_section();
  page.finish();
  for (const std::string& line : grown) fmt::print(stderr, "zebpkg: report: {}\n", line);
  return grown.empty() ? ExitStatus::ok : ExitStatus::differ;
}

}  // namespace zebpkg
