// The page's busiest and idlest tiles: ranked by the cycles they worked
// (every kind but Idle), since a tile that only idled has as many cycles in
// samples as one that computed throughout.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <zeb/package/view.hpp>
#include <zeb/profile/walk.hpp>

#include "json/result_columns.hpp"
#include "profile/summary/summary_columns.hpp"

namespace zebpkg {

struct BusyTile {
  SummaryRow row = {};  // as profile summary --by tile has it
  std::uint64_t non_idle_cycles = 0;
};

// The sink that counts each tile's non-Idle cycles, by its place in the
// report (fed by the page's one walk).
struct NonIdleCycles {
  struct Partial : zeb::profile::SinkPartial {
    std::vector<std::pair<std::size_t, std::uint64_t>> tiles;  // place, cycles
    void begin(const zeb::profile::TileSamples& tile) { tiles.emplace_back(tile.index(), 0); }
    void sample(const zeb::profile::TileSamples&, const zeb::profile::PlacedSample& sample) {
      if (sample.kind() != zeb::package::ProfileStepKind::Idle) tiles.back().second += sample.cycles();
    }
    void merge(Partial&& later) { tiles.insert(tiles.end(), later.tiles.begin(), later.tiles.end()); }
  };
  [[nodiscard]] Partial partial() const { return {}; }
  [[nodiscard]] bool wants(const zeb::profile::TileSamples&) const { return true; }
  [[nodiscard]] std::vector<std::pair<std::size_t, std::uint64_t>> finish(Partial&& all) const {
    return std::move(all.tiles);
  }
};

// The tiles of `by_tile` (the report's summary by tile), the most non-Idle
// cycles (`worked`, by the tiles' places) first; ties in profile summary's
// order (all cycles, then tile).
[[nodiscard]] std::vector<BusyTile> tiles_by_work(const zeb::package::ProfileReportView& report, const Summary& by_tile,
                                                  const std::vector<std::pair<std::size_t, std::uint64_t>>& worked);

// A summary's columns, with the non-Idle cycles after the tile.
[[nodiscard]] Columns<BusyTile> busy_tile_columns(const Summary& by_tile);

}  // namespace zebpkg
