/*
 * Ranks tiles by their non-Idle cycles and fetches full summary rows for just the two ends of that
 * ranking. The cycles per tile come from a walk already made; busy_and_idle_tiles adds them up by
 * physical tile, sorts them, and runs a second walk over the chosen tiles alone. busy_tile_columns
 * then wraps the summary's column descriptions so that they read a BusyTile.
 */
#include "page/busy_tiles.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include <zeb/profile/summary.hpp>

#include "profile/run_walk.hpp"

namespace zebpkg {

namespace zp = zeb::package;
namespace zf = zeb::profile;

BusyTiles busy_and_idle_tiles(const Input& input, const zp::ProfileReportView& report, const zf::Timeline& timeline,
                              const std::vector<TileCycles>& cycles, std::size_t shown) {
  struct Ranked {
    std::uint32_t tile = 0;
    std::uint64_t cycles = 0, non_idle = 0;
  };
  // Keyed by physical tile, so two places with one number add up to a single entry; the ascending
  // keys are also the last tie-break below.
  std::map<std::uint32_t, Ranked> by_number;
  const auto tiles = report.tiles();
  BusyTiles busy{.by_tile = {.by = "tile", .clock_hz = report.clock_hz()}};
  for (const TileCycles& tile : cycles) {
    if (tile.samples == 0) continue;  // no row in the summary either
    const std::uint32_t number = tiles[tile.place].physical_tile;
    Ranked& ranked = by_number[number];
    ranked.tile = number;
    ranked.cycles += tile.cycles;
    ranked.non_idle += tile.non_idle;
    busy.by_tile.total_cycles += tile.cycles;
  }
  std::vector<Ranked> ranked;
  ranked.reserve(by_number.size());
  for (const auto& [number, tile] : by_number) ranked.push_back(tile);
  // Two stable sorts, the lesser key first: the second keeps this order among equals. If tiles 3
  // and 7 both worked 50 cycles but have 80 and 90 in all, 7 comes first.
  std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) { return a.cycles > b.cycles; });
  std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) { return a.non_idle > b.non_idle; });

  // Keeps the indexing from both ends in range. With 3 tiles and 2 shown, the middle one is in
  // both lists.
  shown = std::min(shown, ranked.size());
  zf::Selection chosen;
  for (std::size_t i = 0; i < shown; ++i) {
    chosen.tiles.push_back({ranked[i].tile, ranked[i].tile});
    chosen.tiles.push_back({ranked[ranked.size() - 1 - i].tile, ranked[ranked.size() - 1 - i].tile});
  }
  std::map<std::string, SummaryRow> rows;
  if (shown != 0) {
    static constexpr std::array<zf::Grouping, 1> by_tile{zf::Grouping::Tile};
    zf::RunSummary walked = value_or_fail(input.name(), zf::summarize(report, timeline, by_tile, walk_options(chosen)));
    // A pair builds its first member first, so the key is copied before the row is moved from.
    for (SummaryRow& row : walked.groups.front().rows) rows.emplace(row.key, std::move(row));
  }
  const auto busy_tile = [&](const Ranked& tile) {
    // A tile the second walk found no samples of (its file changed between
    // the walks, which the view then reports) keeps an empty row.
    const auto found = rows.find(std::to_string(tile.tile));
    return BusyTile{.row = found != rows.end() ? found->second : SummaryRow{.key = std::to_string(tile.tile)},
                    .non_idle_cycles = tile.non_idle};
  };
  for (std::size_t i = 0; i < shown; ++i) {
    busy.busiest.push_back(busy_tile(ranked[i]));
    busy.idlest.push_back(busy_tile(ranked[ranked.size() - 1 - i]));
  }
  return busy;
}

Columns<BusyTile> busy_tile_columns(const Summary& by_tile) {
  Columns<BusyTile> columns;
  for (const Column<SummaryRow>& column : summary_columns(by_tile)) {
    // The accessor is copied into the lambda, so the new column does not depend on the list being
    // looped over.
    columns.push_back({.name = column.name,
                       .cell = [cell = column.cell](const BusyTile& tile) { return cell(tile.row); },
                       .heading = column.heading,
                       .csv_heading = column.csv_heading,
                       .in_table = column.in_table,
                       .in_json = column.in_json,
                       .last_in_table = column.last_in_table});
    if (column.name == "key") {
      columns.push_back(
          {.name = "non_idle_cycles", .cell = [](const BusyTile& tile) -> Cell { return tile.non_idle_cycles; }});
    }
  }
  return columns;
}

}  // namespace zebpkg
