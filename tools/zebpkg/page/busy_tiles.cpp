#include "page/busy_tiles.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace zebpkg {

namespace zp = zeb::package;

std::vector<BusyTile> tiles_by_work(const zp::ProfileReportView& report, const Summary& by_tile,
                                    const std::vector<std::pair<std::size_t, std::uint64_t>>& worked) {
  // A tile's number may come twice, and is then one row, as in the summary.
  std::unordered_map<std::string, std::uint64_t> by_number;
  const auto tiles = report.tiles();
  for (const auto& [place, cycles] : worked) by_number[std::to_string(tiles[place].physical_tile)] += cycles;

  std::vector<BusyTile> ranked;
  ranked.reserve(by_tile.rows.size());
  for (const SummaryRow& row : by_tile.rows) {
    const auto found = by_number.find(row.key);
    ranked.push_back(BusyTile{.row = row, .non_idle_cycles = found != by_number.end() ? found->second : 0});
  }
  std::ranges::stable_sort(ranked,
                           [](const BusyTile& a, const BusyTile& b) { return a.non_idle_cycles > b.non_idle_cycles; });
  return ranked;
}

Columns<BusyTile> busy_tile_columns(const Summary& by_tile) {
  Columns<BusyTile> columns;
  for (const Column<SummaryRow>& column : summary_columns(by_tile)) {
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
