// Who made the chip wait: a run's barriers, their stragglers and the
// critical path through them. Opt-in, as <zeb/profile/walk.hpp> is.
//
// A barrier is each tile's k-th Synchronization step (or the steps of one
// epoch: <zeb/package/barriers.hpp> matches them); a tile arrives when its
// step starts, on the run's axis. The barrier releases at the last arrival
// of any tile of the chip, whichever tiles the walk's selection shows, and
// each shown tile waits from its arrival to the release. The releasing
// tile's work since the previous release, against the median tile's, says
// why it was late; the releasing tiles' work from release to release is
// the run's critical path. A barrier every tile reached on the same cycle
// kept nobody waiting: it has no last tile.
//
//   Walk walk(view, timeline, {.selection = chosen});
//   auto found = analyse_barriers(walk, {.late_tiles = 3});
//   // found: an error; *found: the analysis, or why there is none
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <zeb/package/barriers.hpp>
#include <zeb/profile/sink.hpp>
#include <zeb/profile/timeline.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

// A shown tile that some tile waited for at a barrier, and how many cycles
// after the barrier's median arrival it came (0 when it came before).
struct LateTile {
  std::uint32_t tile = 0;
  std::uint64_t late_cycles = 0;
  std::size_t report_index = 0;  // the tile's place in the report
  std::uint32_t sample = 0;      // its Synchronization step's, among the tile's samples
  bool released = false;         // the barrier's last arrival: the tile the chip waited for
};

// What made a barrier's releasing tile late: the kernel and operation of
// its interval whose cycles exceed the median tile's the most.
struct LateCause {
  std::string kernel = {};
  std::string operation = {};
  std::uint64_t excess_cycles = 0;
};

struct Barrier {
  std::uint64_t index = 0;             // k: the tiles' k-th Synchronization step (or the k-th epoch matched)
  std::uint32_t phase = 0, epoch = 0;  // of the first tile's step
  bool phases_differ = false, epochs_differ = false;
  std::uint64_t tiles = 0;  // shown tiles that took part
  // Cycles since the run's start; the arrivals are the whole chip's.
  std::uint64_t interval_start = 0;  // the previous release, or the run's start
  std::uint64_t first_arrival = 0, median_arrival = 0, release = 0;
  std::uint64_t lost_cycles = 0;          // the shown tiles' waits, summed
  double lost_share = 0;                  // of their tile-cycles since the previous release, 0 to 1
  std::vector<LateTile> last_tiles = {};  // the latest first; none where nobody waited
  std::optional<LateCause> cause = {};    // none when the releasing tile did no more of anything than the median

  std::uint64_t wait_p95 = 0, wait_p99 = 0;  // nearest-rank percentiles of the shown tiles' waits

  [[nodiscard]] std::uint64_t spread() const { return release - median_arrival; }
  // The tile the barrier waited for, where it is shown and someone waited.
  [[nodiscard]] const LateTile* released_by() const {
    return !last_tiles.empty() && last_tiles.front().released ? &last_tiles.front() : nullptr;
  }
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
  std::uint64_t tiles = 0;                      // shown tiles that took part in any barrier
  std::uint64_t all_barriers = 0;               // before the cycle window chose
  std::uint64_t span_cycles = 0;                // of the shown tiles, first start to last end
  std::string matched_by = "order";             // "order", or "epoch" where tiles pass different numbers
  std::vector<Barrier> barriers = {};           // released in the window, in order
  std::uint64_t lost_cycles = 0;                // at the barriers in the window
  std::uint64_t path_cycles = 0;                // of the critical path through them, tail included
  std::uint64_t what_if_cycles = 0;             // the sum of their spreads: an upper bound
  std::vector<PathKernel> path_by_kernel = {};  // most cycles first
  // Barriers some tile reached before the previous one released: the
  // steps did not hold the tiles back as barriers do (odd data, said once).
  std::uint64_t early_barriers = 0;
  std::uint64_t first_early = 0;

  // Tile-cycles of the span: the shown tiles' time.
  [[nodiscard]] double tile_cycles() const { return static_cast<double>(tiles) * static_cast<double>(span_cycles); }
};

// Why there is no analysis: no Synchronization step among the tiles, or
// tiles that pass different numbers of barriers whose epochs do not tell
// them apart.
struct NoBarriers {
  bool none = false;  // no Synchronization step at all
  std::string message = {};
};

using BarriersFound = std::expected<BarrierAnalysis, NoBarriers>;

struct BarrierOptions {
  std::size_t late_tiles = 3;  // of each barrier's latest shown tiles named
};

// One tile's Synchronization steps, in order: where each arrived and which
// sample it is (so that a later pass reads only the intervals it needs).
// 12 bytes a barrier a tile.
struct TileArrivals {
  std::uint32_t tile = 0;
  std::size_t report_index = 0;
  bool shown = false;
  bool has_samples = false;
  std::uint64_t first_start = 0, last_end = 0;
  std::vector<std::uint64_t> arrivals = {};
  std::vector<std::uint32_t> steps = {};  // sample indices
};

// What the tiles' k-th steps say of their phase and epoch: the value of
// the first tile in report order, and whether any other differs.
struct StepAgreement {
  std::size_t from_index = static_cast<std::size_t>(-1);
  std::uint32_t phase = 0, epoch = 0;
  bool phases_differ = false, epochs_differ = false;

  void add(std::size_t index, std::uint32_t p, std::uint32_t e);
  void merge(const StepAgreement& later);
};

// Every tile's arrivals, as one walk gathers them.
struct Arrivals {
  std::vector<TileArrivals> tiles = {};     // every tile with samples, in report order
  std::vector<StepAgreement> by_step = {};  // of the tiles' k-th steps
};

// The sink that gathers every tile's arrivals (shown or not: releases are
// the whole chip's).
struct BarrierArrivals {
  struct Partial : SinkPartial {
    Arrivals arrivals;
    void begin(const TileSamples& tile);
    void sample(const TileSamples& tile, const PlacedSample& sample);
    void end(const TileSamples& tile);
    void merge(Partial&& later);
  };
  [[nodiscard]] Partial partial() const { return {}; }
  [[nodiscard]] bool wants(const TileSamples& tile) const;
  [[nodiscard]] Arrivals finish(Partial&& all) const { return std::move(all.arrivals); }
};

// The analysis of `arrivals` (gathered by a walk of `walk`'s report),
// whose later pass runs on the walk's threads; the barriers released in
// the selection's window kept. Fails only when the report's bytes changed
// underneath or memory runs out.
[[nodiscard]] package::Result<BarriersFound> analyse_arrivals(Walk& walk, Arrivals&& arrivals,
                                                              const BarrierOptions& options = {});
// The same, the arrivals gathered by a walk of its own.
[[nodiscard]] package::Result<BarriersFound> analyse_barriers(Walk& walk, const BarrierOptions& options = {});
// The same on `timeline`, `report`'s, for programs that run no walk of their
// own (this header brings none of the message layer's).
[[nodiscard]] package::Result<BarriersFound> analyse_barriers(const package::ProfileReportView& report,
                                                              const Timeline& timeline,
                                                              const BarrierOptions& options = {},
                                                              const WalkOptions& walk = {});

// Each tile's arrival at each barrier as columns, barrier by barrier, the
// tiles of one in report order: its wait until the release, and whether it
// is the tile the barrier waited for (the one the analysis names last).
struct BarrierTable {
  std::vector<std::uint32_t> barrier = {}, tile = {}, epoch = {};  // epoch: of the tile's own step
  std::vector<std::uint64_t> arrival = {}, wait = {};              // arrivals on the run's axis
  std::vector<std::uint8_t> last = {};
};

// The table of `walk`'s report (every tile, whatever the selection), or
// the matching's error; a report without Synchronization steps gives empty
// columns.
[[nodiscard]] package::Result<BarrierTable> barrier_table(Walk& walk);

}  // namespace zeb::profile
#pragma GCC visibility pop
