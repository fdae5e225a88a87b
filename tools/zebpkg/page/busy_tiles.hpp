// The page's busiest and idlest tiles: ranked by the cycles they worked
// (every kind but Idle), since a tile that only idled has as many cycles in
// samples as one that computed throughout.
#pragma once

#include <cstdint>
#include <vector>

#include <zeb/package/view.hpp>

#include "json/result_columns.hpp"
#include "profile/summary/summary_columns.hpp"

namespace zebpkg {

struct BusyTile {
  SummaryRow row = {};  // as profile summary --by tile has it
  std::uint64_t non_idle_cycles = 0;
};

// The tiles of `by_tile` (the report's summary by tile), the most non-Idle
// cycles first; ties in profile summary's order (all cycles, then tile).
[[nodiscard]] std::vector<BusyTile> tiles_by_work(const zeb::package::ProfileReportView& report,
                                                  const Summary& by_tile);

// A summary's columns, with the non-Idle cycles after the tile.
[[nodiscard]] Columns<BusyTile> busy_tile_columns(const Summary& by_tile);

}  // namespace zebpkg
