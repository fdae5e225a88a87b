// `profile barriers`'s result, described once: rows by barrier, by tile
// (who was last) or by kernel (what made them late), and the run's verdict
// as the document's members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/result_columns.hpp"
#include "profile/barriers/run_barriers.hpp"
#include "profile/profile_summary.hpp"

namespace zebpkg {

// A tile that was last at some barrier, or among the last few.
struct TileStraggle {
  std::uint32_t tile = 0;
  std::uint64_t times_last = 0;
  std::uint64_t times_late = 0;   // among each barrier's last few
  std::uint64_t cost_cycles = 0;  // lost at the barriers where it was last
};

// A kernel that made a barrier's last tile late, or lies on the critical path.
struct KernelStraggle {
  std::string kernel = {};
  std::uint64_t times_cause = 0;
  // late_cause compares kernel and operation pairs, so what it reports for a barrier is the excess
  // of one operation, not of the kernel as a whole. If the last tile spends 50 cycles in one
  // operation of a kernel against 30, and 40 in another against 35, the excess is 20, not 25.
  std::uint64_t excess_cycles = 0;  // over the median tile's, summed where it was the cause
  // Can be above zero where times_cause is 0: a kernel that ran on the path is no cause if the
  // median tile spent as many cycles in it.
  std::uint64_t path_cycles = 0;
};

struct BarrierReport {
  std::string file = {};
  std::string by = "barrier";  // barrier, tile or kernel
  std::uint64_t clock_hz = 0;
  // Holds its kernel and operation names as strings of its own, so it does not depend on the
  // profile reader staying open.
  BarrierAnalysis analysis = {};
  std::vector<TileStraggle> tiles = {};       // most often last first
  std::vector<KernelStraggle> kernels = {};   // most often the cause first
  std::vector<std::uint64_t> costliest = {};  // barrier indices, most cycles lost first

  // Sets the cycles lost at the barriers in the window against the time of the whole run, so a
  // narrower window lowers the share. With 4 tiles, a span of 1000 cycles and 200 lost, it is 200
  // / 4000 = 0.05. Barrier::lost_share differs: it divides by the tile-cycles since the previous
  // release.
  [[nodiscard]] double lost_share() const {
    const double chip = analysis.tile_cycles();
    // No tiles or an empty span gives 0 rather than a division of 0 by 0, which would put NaN in
    // the result.
    return chip == 0 ? 0.0 : static_cast<double>(analysis.lost_cycles) / chip;
  }
};

inline const std::vector<std::string> barrier_groupings{"barrier", "tile", "kernel"};

// Takes a share from 0 to 1, not a percentage: 0.05 becomes 5 with two decimal places.
[[nodiscard]] inline Cell percent_cell(double share) { return Real{.value = 100.0 * share, .places = 2}; }

[[nodiscard]] inline const Columns<LateTile>& late_tile_columns() {
  static const Columns<LateTile> columns{
      {.name = "tile", .cell = [](const LateTile& t) -> Cell { return std::uint64_t{t.tile}; }},
      {.name = "late_cycles", .cell = [](const LateTile& t) -> Cell { return t.late_cycles; }},
  };
  return columns;
}

// The phase and epoch columns show the first tile's values only; this names those that do not hold
// for every tile at the barrier, and is empty when both do.
[[nodiscard]] inline std::string disagreement(const Barrier& b) {
  if (b.phases_differ && b.epochs_differ) return "phase, epoch";
  if (b.phases_differ) return "phase";
  return b.epochs_differ ? "epoch" : "";
}

[[nodiscard]] inline const Columns<Barrier>& barrier_columns() {
  // The index counts barriers before the window is applied, so the first row need not be 0. For
  // three tiles arriving at 100, 140 and 200 after a release at 0, the spread is 200 - 140 = 60,
  // the lost cycles are 100 + 60 + 0 = 160, and lost% is 160 / (3 * 200), or 26.67.
  static const Columns<Barrier> columns{
      {.name = "barrier", .cell = [](const Barrier& b) -> Cell { return b.index; }},
      {.name = "phase", .cell = [](const Barrier& b) -> Cell { return std::uint64_t{b.phase}; }},
      {.name = "epoch", .cell = [](const Barrier& b) -> Cell { return std::uint64_t{b.epoch}; }},
      {.name = "tiles_disagree_on",
       .cell = [](const Barrier& b) -> Cell { return Word{.raw = disagreement(b)}; },
       .heading = "differ"},
      {.name = "tiles", .cell = [](const Barrier& b) -> Cell { return b.tiles; }},
      {.name = "first_arrival", .cell = [](const Barrier& b) -> Cell { return b.first_arrival; }, .heading = "first"},
      {.name = "median_arrival",
       .cell = [](const Barrier& b) -> Cell { return b.median_arrival; },
       .heading = "median"},
      {.name = "release", .cell = [](const Barrier& b) -> Cell { return b.release; }},
      {.name = "spread_cycles", .cell = [](const Barrier& b) -> Cell { return b.spread(); }, .heading = "spread"},
      {.name = "lost_cycles", .cell = [](const Barrier& b) -> Cell { return b.lost_cycles; }, .heading = "lost"},
      {.name = "lost_percent", .cell = [](const Barrier& b) { return percent_cell(b.lost_share); }, .heading = "lost%"},
      {.name = "last_tiles",
       .cell = [](const Barrier& b) { return rows_cell(late_tile_columns(), b.last_tiles); },
       .in_table = false},
      {.name = "last_tiles_text",
       .cell = [](const Barrier& b) -> Cell {
         // The flat form of the nested last_tiles rows, for output that cannot nest. Tile 7
         // arriving 60 cycles after the median and tile 3 arriving 10 after it read "7 +60 3 +10",
         // latest first; with no late tiles asked for, the text is empty.
         std::vector<std::string> parts;
         for (const LateTile& t : b.last_tiles) parts.push_back(fmt::format("{} +{}", t.tile, t.late_cycles));
         return Word{.raw = fmt::format("{}", fmt::join(parts, " "))};
       },
       .heading = "last tiles (+cycles after the median)",
       .csv_heading = "last_tiles",
       .in_json = false},
      {.name = "cause_kernel",
       .cell = [](const Barrier& b) -> Cell {
         // All three cause columns test the same optional, so a row has either all of them or
         // none.
         if (!b.cause) return Missing{};
         // The raw value stays the profile's own name; only the shown one goes through shown_name.
         return Word{.raw = b.cause->kernel, .shown = shown_name(b.cause->kernel, "kernel")};
       },
       .heading = "late because of kernel"},
      {.name = "cause_operation",
       .cell = [](const Barrier& b) -> Cell {
         if (!b.cause) return Missing{};
         return Word{.raw = b.cause->operation, .shown = shown_name(b.cause->operation, "operation")};
       },
       .heading = "operation"},
      {.name = "cause_excess_cycles",
       .cell = [](const Barrier& b) -> Cell {
         // Missing stays distinct from a number here: a cause that exists has an excess of at
         // least 1, since late_cause skips work that does not exceed the median tile's.
         if (!b.cause) return Missing{};
         return b.cause->excess_cycles;
       },
       .heading = "+cycles"},
  };
  return columns;
}

[[nodiscard]] inline const Columns<TileStraggle>& tile_straggle_columns() {
  static const Columns<TileStraggle> columns{
      {.name = "tile", .cell = [](const TileStraggle& t) -> Cell { return std::uint64_t{t.tile}; }},
      {.name = "times_last", .cell = [](const TileStraggle& t) -> Cell { return t.times_last; }},
      {.name = "times_late", .cell = [](const TileStraggle& t) -> Cell { return t.times_late; }},
      {.name = "cost_cycles", .cell = [](const TileStraggle& t) -> Cell { return t.cost_cycles; }},
  };
  return columns;
}

[[nodiscard]] inline const Columns<KernelStraggle>& kernel_straggle_columns() {
  static const Columns<KernelStraggle> columns{
      {.name = "kernel",
       .cell = [](const KernelStraggle& k) -> Cell {
         return Word{.raw = k.kernel, .shown = shown_name(k.kernel, "kernel")};
       }},
      {.name = "times_cause", .cell = [](const KernelStraggle& k) -> Cell { return k.times_cause; }},
      {.name = "excess_cycles", .cell = [](const KernelStraggle& k) -> Cell { return k.excess_cycles; }},
      {.name = "path_cycles", .cell = [](const KernelStraggle& k) -> Cell { return k.path_cycles; }},
  };
  return columns;
}

[[nodiscard]] inline const Columns<PathKernel>& path_kernel_columns() {
  // Rows keep the order of path_by_kernel, most cycles first and ties by name. The stretch counts
  // and percentiles of PathKernel are not written here.
  static const Columns<PathKernel> columns{
      {.name = "kernel", .cell = [](const PathKernel& k) -> Cell { return Word{.raw = k.kernel}; }},
      {.name = "cycles", .cell = [](const PathKernel& k) -> Cell { return k.cycles; }},
  };
  return columns;
}

// The document's own members: the run's verdict, before its rows.
[[nodiscard]] inline const Columns<BarrierReport>& barrier_report_members() {
  // all_barriers counts every matched barrier and barriers just those released within the window.
  // The cycles in path_by_kernel can add up to less than path_cycles, because they count only time
  // covered by samples, while path_cycles takes whole intervals from release to release.
  static const Columns<BarrierReport> members{
      {.name = "file", .cell = [](const BarrierReport& r) -> Cell { return Word{.raw = r.file}; }},
      {.name = "by", .cell = [](const BarrierReport& r) -> Cell { return Word{.raw = r.by}; }},
      {.name = "clock_hz", .cell = [](const BarrierReport& r) -> Cell { return r.clock_hz; }},
      {.name = "tiles", .cell = [](const BarrierReport& r) -> Cell { return r.analysis.tiles; }},
      {.name = "matched_by", .cell = [](const BarrierReport& r) -> Cell { return Word{.raw = r.analysis.matched_by}; }},
      {.name = "all_barriers", .cell = [](const BarrierReport& r) -> Cell { return r.analysis.all_barriers; }},
      {.name = "barriers",
       .cell = [](const BarrierReport& r) -> Cell { return std::uint64_t{r.analysis.barriers.size()}; }},
      {.name = "span_cycles", .cell = [](const BarrierReport& r) -> Cell { return r.analysis.span_cycles; }},
      {.name = "lost_cycles", .cell = [](const BarrierReport& r) -> Cell { return r.analysis.lost_cycles; }},
      {.name = "lost_percent", .cell = [](const BarrierReport& r) { return percent_cell(r.lost_share()); }},
      {.name = "costliest", .cell = [](const BarrierReport& r) { return list_cell(r.costliest); }},
      {.name = "path_cycles", .cell = [](const BarrierReport& r) -> Cell { return r.analysis.path_cycles; }},
      {.name = "path_by_kernel",
       .cell = [](const BarrierReport& r) { return rows_cell(path_kernel_columns(), r.analysis.path_by_kernel); }},
      {.name = "what_if_cycles", .cell = [](const BarrierReport& r) -> Cell { return r.analysis.what_if_cycles; }},
  };
  return members;
}

}  // namespace zebpkg
