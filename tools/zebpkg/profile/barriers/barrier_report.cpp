/*
 * Gathers a barrier analysis into a report with tallies per tile and per kernel, and renders the
 * parts of it that people read. barrier_report_of runs the analysis and passes it to
 * barrier_report_from, which warns about inconsistent barriers and then has the internal builder
 * fill and sort the lists. shown_barriers and verdict_text only read the finished report. The
 * verdict depends on the builder's sort orders, since it stops at the first tile or kernel with a
 * zero count.
 */
#include "profile/barriers/barrier_report.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "io/warnings.hpp"

namespace zebpkg {

namespace zp = zeb::package;

namespace {

// The barriers the verdict names as costliest (of those that cost anything).
constexpr std::size_t costliest_named = 10;

// More cycles lost first; ties in barrier order.
bool costlier(const Barrier& a, const Barrier& b) {
  // The index decides between equal losses: barriers 7 and 3 that both lost 500 cycles come out as
  // 3, 7.
  return a.lost_cycles != b.lost_cycles ? a.lost_cycles > b.lost_cycles : a.index < b.index;
}

BarrierReport barrier_report(const std::string& file, std::uint64_t clock_hz, BarrierAnalysis analysis,
                             const std::string& by) {
  // The analysis is moved into the report here, so everything below reads report.analysis and not
  // the emptied parameter.
  BarrierReport report{.file = file, .by = by, .clock_hz = clock_hz, .analysis = std::move(analysis)};
  std::map<std::uint32_t, TileStraggle> tiles;
  std::map<std::string, KernelStraggle> kernels;
  for (const Barrier& b : report.analysis.barriers) {
    // Every tile named at a barrier counts as late there, but only an entry marked released is
    // charged with the barrier's loss. If a barrier lost 900 cycles and names tile 4 (released)
    // and tile 9, both gain one times_late, while only tile 4 gains a times_last and the 900
    // cycles.
    for (std::size_t i = 0; i < b.last_tiles.size(); ++i) {
      TileStraggle& t = tiles[b.last_tiles[i].tile];
      t.tile = b.last_tiles[i].tile;
      ++t.times_late;
      // The comma operator keeps both updates under the one condition.
      if (b.last_tiles[i].released) ++t.times_last, t.cost_cycles += b.lost_cycles;
    }
    // A barrier without a cause adds to no kernel, so the times_cause counts can sum to less than
    // the number of barriers.
    if (b.cause) {
      KernelStraggle& k = kernels[b.cause->kernel];
      k.kernel = b.cause->kernel;
      ++k.times_cause;
      k.excess_cycles += b.cause->excess_cycles;
    }
  }
  // Indexing the map adds kernels that lie on the critical path but made no barrier late. They get
  // a row with their path cycles and no times_cause.
  for (const PathKernel& p : report.analysis.path_by_kernel) {
    KernelStraggle& k = kernels[p.kernel];
    k.kernel = p.kernel;
    k.path_cycles = p.cycles;
  }
  for (auto& [tile, t] : tiles) report.tiles.push_back(t);
  // Every order below is total (ties by tile, kernel or barrier), so that every run lists alike.
  std::ranges::sort(report.tiles, [](const TileStraggle& a, const TileStraggle& b) {
    // Sorting by times_last first puts the tiles that were never last at the end, which
    // verdict_text relies on to stop early.
    if (a.times_last != b.times_last) return a.times_last > b.times_last;
    return a.cost_cycles != b.cost_cycles ? a.cost_cycles > b.cost_cycles : a.tile < b.tile;
  });
  // The names are moved out of the map's values, so the map must not be read after this loop.
  for (auto& [name, k] : kernels) report.kernels.push_back(std::move(k));
  std::ranges::sort(report.kernels, [](const KernelStraggle& a, const KernelStraggle& b) {
    // As with the tiles, kernels that caused no lateness must sort last for verdict_text's early
    // stop.
    if (a.times_cause != b.times_cause) return a.times_cause > b.times_cause;
    return a.path_cycles != b.path_cycles ? a.path_cycles > b.path_cycles : a.kernel < b.kernel;
  });
  // Pointers are sorted so that the analysis keeps its barriers in their own order. They stay
  // valid because that vector isn't changed while they are in use.
  std::vector<const Barrier*> by_cost;
  for (const Barrier& b : report.analysis.barriers) by_cost.push_back(&b);
  std::ranges::sort(by_cost, [](const Barrier* a, const Barrier* b) { return costlier(*a, *b); });
  // Losses fall from here on, so the first zero ends the list: losses of 700, 0 and 300 name two
  // barriers, the 700 and then the 300.
  for (std::size_t i = 0; i < by_cost.size() && i < costliest_named && by_cost[i]->lost_cycles != 0; ++i) {
    report.costliest.push_back(by_cost[i]->index);
  }
  return report;
}

std::string percent(std::uint64_t part, double whole) {
  // An empty whole gives 0.00% instead of a division by zero; 25 of 200 gives 12.50%.
  return fmt::format("{:.2f}%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / whole);
}

}  // namespace

std::vector<Barrier> shown_barriers(const BarrierReport& report, std::size_t top) {
  if (top == 0) return report.analysis.barriers;
  // The sort works on a copy, so the report keeps its barrier order for later readers.
  std::vector<Barrier> rows = report.analysis.barriers;
  std::ranges::sort(rows, costlier);
  return first_rows(std::move(rows), top);
}

std::string verdict_text(const BarrierReport& report, CountText count) {
  const BarrierAnalysis& a = report.analysis;
  // Without a count function the cycles are written as plain digits.
  const auto n = [count](std::uint64_t cycles) { return count != nullptr ? count(cycles) : std::to_string(cycles); };
  std::string out;
  // The window note appears only when some barriers were left out: with 3 kept of 12, the line
  // ends "; 3 of 12 released in the cycle window)".
  out += fmt::format("{} barrier{} on {} tile{} (matched by {}{})\n", a.barriers.size(),
                     a.barriers.size() == 1 ? "" : "s", a.tiles, a.tiles == 1 ? "" : "s", a.matched_by,
                     a.barriers.size() == a.all_barriers
                         ? std::string()
                         : fmt::format("; {} of {} released in the cycle window", a.barriers.size(), a.all_barriers));
  out += fmt::format("lost waiting at barriers: {} tile-cycles, {} of the {} tiles' {} cycles\n", n(a.lost_cycles),
                     percent(a.lost_cycles, a.tile_cycles()), a.tiles, n(a.span_cycles));
  std::vector<std::string> costliest;
  for (const std::uint64_t index : report.costliest) {
    // The builder took these indices from the same barriers, so the search finds each one as long
    // as the analysis hasn't been changed since.
    const auto found = std::ranges::find(a.barriers, index, &Barrier::index);
    costliest.push_back(fmt::format("{} ({} lost)", index, n(found->lost_cycles)));
  }
  if (!costliest.empty()) out += fmt::format("costliest barriers: {}\n", fmt::join(costliest, ", "));
  std::vector<std::string> tiles;
  for (std::size_t i = 0; i < report.tiles.size() && tiles.size() < 5; ++i) {
    // Tiles are sorted by times_last, so none after the first zero can have been last either.
    // Fewer than five may be named.
    if (report.tiles[i].times_last == 0) break;
    tiles.push_back(
        fmt::format("tile {} ({} of {})", report.tiles[i].tile, report.tiles[i].times_last, a.barriers.size()));
  }
  if (!tiles.empty()) out += fmt::format("most often last: {}\n", fmt::join(tiles, ", "));
  std::vector<std::string> causes;
  for (std::size_t i = 0; i < report.kernels.size() && causes.size() < 5; ++i) {
    // Kernels that are here only for their path cycles have a zero count and sort behind the
    // others, so the list ends at the first of them.
    if (report.kernels[i].times_cause == 0) break;
    causes.push_back(fmt::format("{} ({} of {})", shown_name(report.kernels[i].kernel, "kernel"),
                                 report.kernels[i].times_cause, a.barriers.size()));
  }
  if (!causes.empty()) out += fmt::format("last tiles late because of: {}\n", fmt::join(causes, ", "));
  std::vector<std::string> path;
  // These are the first five in the order the analysis gives; nothing here sorts them.
  for (std::size_t i = 0; i < a.path_by_kernel.size() && path.size() < 5; ++i) {
    path.push_back(fmt::format("{} {}", shown_name(a.path_by_kernel[i].kernel, "kernel"),
                               percent(a.path_by_kernel[i].cycles, static_cast<double>(a.path_cycles))));
  }
  out += fmt::format("critical path: {} cycles (span {}){}{}\n", n(a.path_cycles), n(a.span_cycles),
                     path.empty() ? "" : ": ", fmt::join(path, ", "));
  out += fmt::format(
      "if each barrier's last tile had arrived with the median: at most {} cycles ({} of the span) shorter "
      "(an upper bound: the next tiles would then be last)\n",
      n(a.what_if_cycles), percent(a.what_if_cycles, static_cast<double>(a.span_cycles)));
  return out;
}

std::expected<BarrierReport, NoBarriers> barrier_report_of(const Input& input, const zp::ProfileReportView& view,
                                                           const zeb::profile::Timeline& timeline,
                                                           const TraceFilter& filter, std::size_t late,
                                                           const std::string& by, bool odd_said) {
  return barrier_report_from(input, view, barriers_of(input.name(), view, timeline, filter, late, odd_said), by);
}

std::expected<BarrierReport, NoBarriers> barrier_report_from(const Input& input, const zp::ProfileReportView& view,
                                                             zeb::profile::BarriersFound&& analysed,
                                                             const std::string& by) {
  // Without barriers the error is passed on before any of the warnings below.
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  BarrierAnalysis analysis = std::move(*analysed);
  const auto disagreeing =
      std::ranges::count_if(analysis.barriers, [](const Barrier& b) { return b.phases_differ || b.epochs_differ; });
  if (disagreeing != 0) {
    // The search runs only when the count is nonzero, so it finds a barrier and `first` can be
    // dereferenced.
    const auto first =
        std::ranges::find_if(analysis.barriers, [](const Barrier& b) { return b.phases_differ || b.epochs_differ; });
    warn(input.name(), fmt::format("the tiles' steps disagree on the phase or epoch of {} barrier{} (first: barrier "
                                   "{}); rows show the first tile's",
                                   disagreeing, disagreeing == 1 ? "" : "s", first->index));
  }
  if (analysis.early_barriers != 0) {
    warn(input.name(),
         fmt::format("tiles reach {} barrier{} before the previous one released (first: barrier {}): those steps did "
                     "not hold the tiles back as barriers do, so waits are counted from arrivals no tile waited at, "
                     "and shares of the chip's cycles can pass 100%",
                     analysis.early_barriers, analysis.early_barriers == 1 ? "" : "s", analysis.first_early));
  }
  // The analysis is given away last, since the warnings above still read it.
  return barrier_report(input.name(), view.clock_hz(), std::move(analysis), by);
}

}  // namespace zebpkg
