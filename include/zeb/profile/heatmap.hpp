// A heatmap's cells: the chip's tiles down (by number, several to a row for
// big chips), a window of the run's axis across in columns, and in each cell
// the exact cycles of each kind of step that fall in it. A sample spanning
// several columns adds its overlap with each; nothing is sampled or voted,
// so a picture can show every kind in proportion at any width.
//
//   auto cells = zeb::profile::heatmap_cells(view, timeline, {.columns = 800}, {.threads = 0});
//   if (cells) for (std::size_t r = 0; r < cells->rows.size(); ++r) ... cells->at(r, column) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>
#include <zeb/package/view.hpp>
#include <zeb/profile/odd_sample_tally.hpp>
#include <zeb/profile/timeline.hpp>
#include <zeb/profile/sink.hpp>
#include <zeb/profile/timeline.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

// Cycles by ProfileStepKind: Exchange, Compute, Synchronization, Idle.
using KindCycles = std::array<std::uint64_t, package::step_kinds.size()>;

// The heatmap asked for.
struct HeatmapShape {
  std::size_t columns = 1200;
  // Tiles of consecutive numbers a row holds (the last row may hold fewer).
  std::size_t tiles_per_row = 1;
  // The window on the run's axis, [from, to) in cycles since the run's
  // start; none: to the run's end (the latest end of any tile's sample).
  std::uint64_t from = 0;
  std::optional<std::uint64_t> to = {};
};

// One row of tiles.
struct HeatmapRow {
  std::uint32_t first_tile = 0;  // the lowest number among its tiles
  std::uint32_t tiles = 0;
  // By column; empty when none of its tiles has a sample in the window.
  std::vector<KindCycles> cycles = {};
  // By column, only for rows of several tiles: the most Exchange and
  // Compute cycles that any one of its tiles spent in the cell (a tile busy
  // while the rest of its row waits, which the row's sums would hide).
  std::vector<std::uint64_t> busiest = {};
};

struct HeatmapCells {
  std::size_t columns = 0;
  std::size_t tiles_per_row = 1;
  std::uint64_t from = 0, to = 1;  // the window drawn, to > from
  std::uint64_t report_samples = 0;
  std::uint64_t shown_samples = 0;  // of the selected tiles, overlapping the window
  std::vector<HeatmapRow> rows = {};
  OddSampleTally odd_samples = {};  // met by the first walk (of every tile when it found the run's end)

  // Where a column starts on the run's axis; column_start(columns) == to.
  // Columns' bounds are whole cycles, so their cycles add up to the window's.
  [[nodiscard]] std::uint64_t column_start(std::size_t column) const;
  [[nodiscard]] std::uint64_t column_cycles(std::size_t column) const {
    return column_start(column + 1) - column_start(column);
  }
  [[nodiscard]] KindCycles at(std::size_t row, std::size_t column) const {
    const HeatmapRow& r = rows[row];
    return r.cycles.empty() ? KindCycles{} : r.cycles[column];
  }
  // The most Exchange and Compute cycles of any one tile of the row in the cell.
  [[nodiscard]] std::uint64_t busiest(std::size_t row, std::size_t column) const;
};

// The walk's half: fills the rows of a window already known. A partial
// fills one tile at a time in columns of its own, added into the tile's row
// when the tile ends (under the row's lock): cells only add up and take the
// larger, so every order gives the same cells, and memory stays the rows'
// and a row a partial, however the report orders its tiles.
class HeatmapSink {
 public:
  // `cells` gives the window and the rows, without their columns;
  // `row_of` the row of each of the report's tiles by its place (npos: not
  // shown). Both must outlive the sink and its partials.
  HeatmapSink(const HeatmapCells& cells, const std::vector<std::size_t>& row_of);
  HeatmapSink(const HeatmapCells&&, const std::vector<std::size_t>&) = delete;
  HeatmapSink(const HeatmapCells&, const std::vector<std::size_t>&&) = delete;

  class Partial : public SinkPartial {
   public:
    explicit Partial(const HeatmapSink* sink)
        : sink_(sink),
          starts_(sink->starts_.data()),
          from_(sink->cells_.from),
          to_(sink->cells_.to),
          window_{.from = from_, .to = to_},
          columns_(sink->cells_.columns),
          several_(sink->cells_.tiles_per_row > 1) {}
    void begin(const TileSamples& tile);
    void sample(const TileSamples& tile, const PlacedSample& sample);
    void end(const TileSamples& tile);
    void merge(Partial&& later);

   private:
    friend class HeatmapSink;
    [[nodiscard]] std::size_t column_of(std::uint64_t cycle) const;
    const HeatmapSink* sink_;
    // The sink's, at hand.
    const std::uint64_t* starts_;
    std::uint64_t from_, to_;
    Selection window_;  // the window drawn, which decides what a shown sample is
    std::size_t columns_;
    bool several_;
    std::size_t row_ = 0;                   // of the tile walked
    std::vector<KindCycles> tile_ = {};     // its cycles by column, added into its row when it ends
    std::vector<std::uint64_t> busy_ = {};  // its Exchange and Compute cycles by column, for busiest
    std::size_t first_ = 0, last_ = 0;      // the columns it touched, [first, last)
    std::size_t column_ = 0;                // where the last sample ended
    std::uint64_t shown_ = 0;
  };

  [[nodiscard]] Partial partial() const { return Partial(this); }
  [[nodiscard]] bool wants(const TileSamples& tile) const;
  // The rows filled, moved into a copy of the cells given.
  [[nodiscard]] HeatmapCells finish(Partial&& all) const;

 private:
  // A tile's columns added into its row.
  void add(std::size_t row, const Partial& tile) const;

  const HeatmapCells& cells_;
  const std::vector<std::size_t>& row_of_;
  std::vector<std::uint64_t> starts_;  // column_start of each column and of the end
  // The rows' columns as the walk fills them, each behind a lock of its own.
  mutable std::vector<HeatmapRow> filled_;
  std::unique_ptr<std::mutex[]> locks_;
};

// A heatmap's rows and window made ready for a sink of a walk of the
// caller's (which may feed other sinks too): the window's end must be known
// (`shape.to`, from Timeline::measured, say).
struct HeatmapPlan {
  HeatmapCells cells = {};               // the rows, without their columns
  std::vector<std::size_t> row_of = {};  // by the report's tile place
};
[[nodiscard]] package::Result<HeatmapPlan> plan_heatmap(const package::ProfileReportView& report, HeatmapShape shape,
                                                        const Selection& selection);

// The cells of the tiles that `walk.selection` shows, sorted by number and
// put `shape.tiles_per_row` to a row, over `shape`'s window (whose `to` the
// selection's --to-cycle also bounds; from is at least the selection's).
// Fails when the shape has no columns or no tiles per row, or when reading
// the report fails.
[[nodiscard]] package::Result<HeatmapCells> heatmap_cells(const package::ProfileReportView& report,
                                                          const Timeline& timeline, HeatmapShape shape,
                                                          const WalkOptions& walk);

}  // namespace zeb::profile
#pragma GCC visibility pop
