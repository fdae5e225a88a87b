/*
 * Turns a profile report into a grid of cycles per step kind, its rows groups of tiles and its
 * columns near-equal slices of a time window. heatmap_cells first walks the report for the run's
 * end if the shape gives none; plan_heatmap then fixes the window and assigns tiles to rows, and a
 * further walk feeds HeatmapSink. A Partial gathers one tile between begin and end in its own
 * buffers, and end adds them to the shared rows under that row's lock. finish moves the rows into
 * the result, so a sink serves a single walk.
 */
#include <zeb/profile/heatmap.hpp>

#include <zeb/profile/walk.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <zeb/profile/catching.hpp>

namespace zeb::profile {

namespace zp = zeb::package;

namespace {

// Stays in row_of for tiles the selection does not show; it is no valid index into rows, filled_
// or locks_.
constexpr std::size_t no_row = std::numeric_limits<std::size_t>::max();

// The same two kinds that HeatmapCells::busiest sums for rows without busiest figures of their
// own, so both must change together.
bool busy(zp::ProfileStepKind kind) {
  return kind == zp::ProfileStepKind::Exchange || kind == zp::ProfileStepKind::Compute;
}

// The run's length: the latest end of any tile's sample.
struct RunEnd {
  struct Partial : SinkPartial {
    std::uint64_t latest = 0;
    void sample(const TileSamples&, const PlacedSample& s) { latest = std::max(latest, s.end); }
    void merge(Partial&& later) { latest = std::max(latest, later.latest); }
  };
  [[nodiscard]] Partial partial() const { return {}; }
  [[nodiscard]] bool wants(const TileSamples&) const { return true; }
  [[nodiscard]] std::uint64_t finish(Partial&& all) const { return all.latest; }
};

}  // namespace

// A window from 100 to 110 in 4 columns starts them at 100, 102, 105 and 107; column 4 gives 110,
// the end.
std::uint64_t HeatmapCells::column_start(std::size_t column) const {
  // Whole cycles, from + column * length / columns, without overflow.
  __extension__ using Wide = unsigned __int128;
  return from + static_cast<std::uint64_t>(static_cast<Wide>(to - from) * column / columns);
}

std::uint64_t HeatmapCells::busiest(std::size_t row, std::size_t column) const {
  const HeatmapRow& r = rows[row];
  if (!r.busiest.empty()) return r.busiest[column];
  if (r.cycles.empty()) return 0;
  const KindCycles& cell = r.cycles[column];
  return cell[static_cast<std::size_t>(zp::ProfileStepKind::Exchange)] +
         cell[static_cast<std::size_t>(zp::ProfileStepKind::Compute)];
}

HeatmapSink::HeatmapSink(const HeatmapCells& cells, const std::vector<std::size_t>& row_of)
    : cells_(cells),
      row_of_(row_of),
      filled_(cells.rows.size()),
      locks_(std::make_unique<std::mutex[]>(cells.rows.size())) {
  starts_.reserve(cells.columns + 1);
  for (std::size_t c = 0; c <= cells.columns; ++c) starts_.push_back(cells.column_start(c));
}

void HeatmapSink::Partial::begin(const TileSamples& tile) {
  row_ = sink_->row_of_[tile.index()];
  // An empty range: the first piece sets both bounds, and end skips a tile that left it so.
  first_ = columns_, last_ = 0;
}

void HeatmapSink::Partial::sample(const TileSamples&, const PlacedSample& s) {
  if (!window_.shows(s.start, s.end)) return;
  ++shown_;
  std::uint64_t from = std::max(s.start, from_);
  const std::uint64_t to = std::min(s.end, to_);
  if (to <= from) return;
  if (tile_.empty()) {
    tile_.assign(columns_, KindCycles{});
    if (several_) busy_.assign(columns_, 0);
  }
  const zp::ProfileStepKind kind = s.kind();
  const auto k = static_cast<std::size_t>(kind);
  // The column of the start: the last sample's end's or the next (samples
  // follow one another), else searched.
  std::size_t column = column_;
  // Since from lies before the window's end, a start at or past this column's end means another
  // column follows, which keeps both reads in bounds.
  if (from >= starts_[column + 1]) {
    ++column;
    if (from >= starts_[column + 1]) column = column_of(from);
  } else if (from < starts_[column]) {
    column = column_of(from);
  }
  const bool counts_busy = several_ && busy(kind);
  first_ = std::min(first_, column);
  // With columns of 10 cycles from 0, a sample from 5 to 25 leaves 5, 10 and 5 in columns 0 to 2.
  // A column of no width gets a piece of 0 and is passed over.
  while (true) {
    const std::uint64_t piece = std::min(to, starts_[column + 1]) - from;
    tile_[column][k] += piece;
    if (counts_busy) busy_[column] += piece;
    from += piece;
    if (from == to) break;
    ++column;
  }
  last_ = std::max(last_, column + 1);
  column_ = column;
}

std::size_t HeatmapSink::Partial::column_of(std::uint64_t cycle) const {
  // The last column starting at or before it (columns narrower than a cycle start where the next does).
  return static_cast<std::size_t>(std::upper_bound(starts_, starts_ + columns_ + 1, cycle) - starts_) - 1;
}

void HeatmapSink::Partial::end(const TileSamples&) {
  if (first_ >= last_) return;
  sink_->add(row_, *this);
  // Clears just the span of columns this tile touched, so the buffers are zero for the next tile
  // without a full pass.
  std::fill(tile_.begin() + static_cast<std::ptrdiff_t>(first_), tile_.begin() + static_cast<std::ptrdiff_t>(last_),
            KindCycles{});
  if (several_) {
    std::fill(busy_.begin() + static_cast<std::ptrdiff_t>(first_), busy_.begin() + static_cast<std::ptrdiff_t>(last_),
              0);
  }
  first_ = columns_, last_ = 0;
}

// Sums cycles over the row's tiles but keeps the largest busy time of a single tile: busy 30 and
// 50 in a column give a busiest of 50. Neither depends on the order in which tiles arrive.
void HeatmapSink::add(std::size_t row, const Partial& tile) const {
  const std::lock_guard lock(locks_[row]);
  HeatmapRow& filled = filled_[row];
  if (filled.cycles.empty()) {
    filled.cycles.assign(cells_.columns, KindCycles{});
    if (tile.several_) filled.busiest.assign(cells_.columns, 0);
  }
  for (std::size_t c = tile.first_; c < tile.last_; ++c) {
    for (std::size_t k = 0; k < filled.cycles[c].size(); ++k) filled.cycles[c][k] += tile.tile_[c][k];
    if (tile.several_) filled.busiest[c] = std::max(filled.busiest[c], tile.busy_[c]);
  }
}

// Just the count is left to merge, as end has already put the cycles into the sink's rows.
void HeatmapSink::Partial::merge(Partial&& later) { shown_ += later.shown_; }

bool HeatmapSink::wants(const TileSamples& tile) const { return tile.selected(); }

HeatmapCells HeatmapSink::finish(Partial&& all) const {
  HeatmapCells cells = cells_;
  cells.shown_samples = all.shown_;
  for (std::size_t row = 0; row < filled_.size(); ++row) {
    cells.rows[row].cycles = std::move(filled_[row].cycles);
    cells.rows[row].busiest = std::move(filled_[row].busiest);
  }
  return cells;
}

zp::Result<HeatmapPlan> plan_heatmap(const zp::ProfileReportView& report, HeatmapShape shape,
                                     const Selection& selection) {
  if (shape.columns == 0) return zp::invalid("a heatmap needs at least one column");
  if (shape.tiles_per_row == 0) return zp::invalid("a heatmap needs at least one tile a row");
  if (!shape.to) return zp::invalid("a heatmap's plan needs the window's end");
  return detail::catching([&]() -> zp::Result<HeatmapPlan> {
    HeatmapPlan plan;
    HeatmapCells& cells = plan.cells;
    cells.columns = shape.columns;
    cells.tiles_per_row = shape.tiles_per_row;
    // A window of at least one cycle, wherever it starts.
    cells.from = std::min(std::max(shape.from, selection.from), std::numeric_limits<std::uint64_t>::max() - 1);
    // The cap above keeps from + 1 from wrapping; a window from 50 to 20 becomes 50 to 51.
    cells.to = std::max(std::min(*shape.to, selection.to), cells.from + 1);

    // Rows of tiles by number (then by place, for a number named twice).
    const auto tiles = report.tiles();
    std::vector<std::pair<std::uint32_t, std::size_t>> shown;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      cells.report_samples += tiles[i].samples.size();
      if (selection.shows_tile(tiles[i].physical_tile)) shown.emplace_back(tiles[i].physical_tile, i);
    }
    std::sort(shown.begin(), shown.end());
    plan.row_of.assign(tiles.size(), no_row);
    // Rounded up: 10 tiles at 4 a row make 3 rows, the last with 2.
    cells.rows.resize((shown.size() + shape.tiles_per_row - 1) / shape.tiles_per_row);
    for (std::size_t rank = 0; rank < shown.size(); ++rank) {
      HeatmapRow& row = cells.rows[rank / shape.tiles_per_row];
      if (row.tiles++ == 0) row.first_tile = shown[rank].first;
      plan.row_of[shown[rank].second] = rank / shape.tiles_per_row;
    }
    if (zp::Result<void> intact = report.intact(); !intact) return std::unexpected(std::move(intact.error()));
    return plan;
  });
}

zp::Result<HeatmapCells> heatmap_cells(const zp::ProfileReportView& report, const Timeline& timeline,
                                       HeatmapShape shape, const WalkOptions& walk_options) {
  // Checked here as well as in plan_heatmap, so a bad shape fails before a walk is spent on
  // finding the end.
  if (shape.columns == 0) return zp::invalid("a heatmap needs at least one column");
  if (shape.tiles_per_row == 0) return zp::invalid("a heatmap needs at least one tile a row");
  if (timeline.tiles() != report.tiles().size()) {
    return zp::invalid("the timeline is of another report: it has " + std::to_string(timeline.tiles()) +
                       " tiles, the report " + std::to_string(report.tiles().size()));
  }
  return detail::catching([&]() -> zp::Result<HeatmapCells> {
    Walk walk(report, timeline, walk_options);
    std::optional<OddSampleTally> odd;
    if (!shape.to) {
      const auto [end] = walk.run(RunEnd{});
      // 0 for a run without samples, which plan_heatmap widens to a window of at least one cycle.
      shape.to = end;
      odd = walk.odd_samples();
    }
    zp::Result<HeatmapPlan> plan = plan_heatmap(report, shape, walk.selection());
    if (!plan) return std::unexpected(std::move(plan.error()));
    const HeatmapSink sink(plan->cells, plan->row_of);
    auto [filled] = walk.run(sink);
    filled.odd_samples = odd ? *odd : walk.odd_samples();
    if (zp::Result<void> intact = report.intact(); !intact) return std::unexpected(std::move(intact.error()));
    return std::move(filled);
  });
}

}  // namespace zeb::profile
