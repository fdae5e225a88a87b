// Who made the chip wait: a report's barriers, their stragglers and the
// critical path through them.
//
// A barrier is each tile's k-th Synchronization step; a tile arrives when
// its step starts (unwrapped cycles, as everywhere), the barrier releases
// at the last arrival, and each tile waits from its arrival to the release.
// The last tile's work since the previous release, against the median
// tile's, says why it was late; the last tiles' work from release to release
// is the run's critical path.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <zeb/package.hpp>

#include "cli/selection_options.hpp"

namespace zebpkg {

class OddSamples;

// A tile at a barrier, and how many cycles after the median arrival it came.
struct LateTile {
  std::uint32_t tile = 0;
  std::uint64_t late_cycles = 0;
  std::size_t report_index = 0;  // the tile's place in the report
  std::uint32_t sample = 0;      // its Synchronization step's, among the tile's samples
};

// What made a barrier's last tile late: the kernel and operation of its
// interval whose cycles exceed the median tile's the most.
struct LateCause {
  std::string kernel = {};
  std::string operation = {};
  std::uint64_t excess_cycles = 0;
};

struct Barrier {
  std::uint64_t index = 0;             // k: the tiles' k-th Synchronization step (or the k-th epoch matched)
  std::uint32_t phase = 0, epoch = 0;  // of the first tile's step
  bool phases_differ = false, epochs_differ = false;
  std::uint64_t tiles = 0;  // that took part
  // Cycles from the report's start (the earliest first start of any tile).
  std::uint64_t interval_start = 0;  // the previous release, or the run's start
  std::uint64_t first_arrival = 0, median_arrival = 0, release = 0;
  std::uint64_t lost_cycles = 0;          // the sum of the waits
  double lost_share = 0;                  // of the tile-cycles since the previous release, 0 to 1
  std::vector<LateTile> last_tiles = {};  // the latest first
  std::optional<LateCause> cause = {};    // none when the last tile did no more of anything than the median one

  std::uint64_t wait_p95 = 0, wait_p99 = 0;  // nearest-rank percentiles of the tiles' waits

  [[nodiscard]] std::uint64_t spread() const { return release - median_arrival; }
};

// Cycles of the critical path spent in a kernel: in all, and in each of
// the path's stretches (a barrier's, or the tail) where the kernel ran.
struct PathKernel {
  std::string kernel = {};
  std::uint64_t cycles = 0;
  std::uint64_t stretches = 0;
  std::uint64_t stretch_p50 = 0, stretch_p95 = 0, stretch_p99 = 0;  // nearest-rank, of its cycles per stretch
};

struct BarrierAnalysis {
  std::uint64_t tiles = 0;                      // that took part in any barrier
  std::uint64_t all_barriers = 0;               // before the cycle window chose
  std::uint64_t span_cycles = 0;                // of the tiles that took part, first start to last end
  std::string matched_by = "order";             // "order", or "epoch" where tiles pass different numbers
  std::vector<Barrier> barriers = {};           // in the window, in order
  std::uint64_t lost_cycles = 0;                // at the barriers in the window
  std::uint64_t path_cycles = 0;                // of the critical path through them, tail included
  std::uint64_t what_if_cycles = 0;             // the sum of their spreads: an upper bound
  std::vector<PathKernel> path_by_kernel = {};  // most cycles first
  // Barriers some tile reached before the previous one released: the
  // steps did not hold the tiles back as barriers do (odd data, said once).
  std::uint64_t early_barriers = 0;
  std::uint64_t first_early = 0;

  // Tile-cycles of the span: the whole chip's time.
  [[nodiscard]] double tile_cycles() const { return static_cast<double>(tiles) * static_cast<double>(span_cycles); }
};

// Why there is no analysis: no Synchronization step among the tiles, or
// tiles that pass different numbers of barriers whose epochs do not tell
// them apart.
struct NoBarriers {
  bool none = false;  // no Synchronization step at all
  std::string message = {};
};

// The barriers of `report` among the tiles the filter shows, those
// released within its window kept; `late_tiles` of each barrier's latest
// tiles named.
[[nodiscard]] std::expected<BarrierAnalysis, NoBarriers> analyse_barriers(const zeb::package::ProfileReportView& report,
                                                                          const TraceFilter& filter,
                                                                          std::size_t late_tiles,
                                                                          OddSamples* odd = nullptr);

}  // namespace zebpkg
