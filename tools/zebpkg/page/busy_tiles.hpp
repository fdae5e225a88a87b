// The page's busiest and idlest tiles: ranked by the cycles they worked
// (every kind but Idle), since a tile that only idled has as many cycles in
// samples as one that computed throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zeb/package/view.hpp>
#include <zeb/profile/timeline.hpp>
#include <zeb/profile/walk.hpp>

#include "io/input.hpp"
#include "json/result_columns.hpp"
#include "profile/summary/summary_columns.hpp"

namespace zebpkg {

struct BusyTile {
  SummaryRow row = {};  // as profile summary --by tile has it
  std::uint64_t non_idle_cycles = 0;
};

// A tile's cycles in samples, all of them and those of every kind but Idle,
// by its place in the report.
struct TileCycles {
  std::size_t place = 0;
  std::uint64_t samples = 0, cycles = 0, non_idle = 0;
};

// The sink that adds up each tile's cycles (fed by the page's one walk).
struct TileCyclesSink {
  struct Partial : zeb::profile::SinkPartial {
    std::vector<TileCycles> tiles;
    void begin(const zeb::profile::TileSamples& tile) { tiles.push_back({.place = tile.index()}); }
    void sample(const zeb::profile::TileSamples&, const zeb::profile::PlacedSample& sample) {
      ++tiles.back().samples;
      tiles.back().cycles += sample.cycles();
      if (sample.kind() != zeb::package::ProfileStepKind::Idle) tiles.back().non_idle += sample.cycles();
    }
    void merge(Partial&& later) { tiles.insert(tiles.end(), later.tiles.begin(), later.tiles.end()); }
  };
  [[nodiscard]] Partial partial() const { return {}; }
  [[nodiscard]] bool wants(const zeb::profile::TileSamples&) const { return true; }
  [[nodiscard]] std::vector<TileCycles> finish(Partial&& all) const { return std::move(all.tiles); }
};

struct BusyTiles {
  Summary by_tile = {};  // for the columns: every tile's cycles in its total, no rows
  std::vector<BusyTile> busiest = {}, idlest = {};
};

// The `shown` tiles with the most non-Idle cycles, and the `shown` with the
// least (the idlest first); ties in profile summary --by tile's order (all
// cycles, then tile), a number named twice one tile as there. Their rows are
// profile summary --by tile's, from a walk of only those tiles.
[[nodiscard]] BusyTiles busy_and_idle_tiles(const Input& input, const zeb::package::ProfileReportView& report,
                                            const zeb::profile::Timeline& timeline,
                                            const std::vector<TileCycles>& cycles, std::size_t shown);

// A summary's columns, with the non-Idle cycles after the tile.
[[nodiscard]] Columns<BusyTile> busy_tile_columns(const Summary& by_tile);

}  // namespace zebpkg
