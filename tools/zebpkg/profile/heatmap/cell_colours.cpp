#include "profile/heatmap/cell_colours.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include <zeb/profile/threads.hpp>

#include "profile/heatmap/heatmap_layout.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

constexpr std::size_t kind_count = zp::step_kinds.size();
constexpr std::size_t no_sample = kind_count;  // the choice after the kinds
constexpr auto synchronizing = static_cast<std::size_t>(zp::ProfileStepKind::Synchronization);

Rgb colour_of(std::size_t choice) { return choice == no_sample ? empty_cell : kind_colours[choice]; }

void colour_row(const zeb::profile::HeatmapCells& cells, const std::vector<std::uint64_t>& widths, std::size_t r,
                CellColours& colours) {
  const std::size_t columns = cells.columns;
  const zeb::profile::HeatmapRow& row = cells.rows[r];
  if (row.cycles.empty()) {
    for (std::size_t c = 0; c < columns; ++c) colours.at(r, c) = empty_cell;
    return;
  }
  std::array<double, kind_count + 1> owed{};  // by choice: cells owed for its share so far
  for (std::size_t c = 0; c < columns; ++c) {
    const std::uint64_t width = widths[c];
    if (width == 0) continue;  // painted as the cycle it starts at, below
    const zeb::profile::KindCycles& cell = row.cycles[c];
    const std::uint64_t capacity = width * row.tiles;
    std::uint64_t filled = 0;
    std::array<double, kind_count + 1> share{};
    const double per_cycle = 1 / static_cast<double>(capacity);
    for (std::size_t k = 0; k < kind_count; ++k) {
      share[k] = static_cast<double>(cell[k]) * per_cycle;
      filled += cell[k];
    }
    // Overlapping (odd) samples can fill more than the cell holds.
    share[no_sample] = filled < capacity ? static_cast<double>(capacity - filled) * per_cycle : 0;
    // The choice present in the cell that is owed the most (the first of equals).
    std::size_t chosen = share.size();
    for (std::size_t k = 0; k < share.size(); ++k) {
      if (share[k] <= 0) {
        owed[k] = 0;  // a stretch ends where its kind is absent
        continue;
      }
      owed[k] += share[k];
      if (chosen == share.size() || owed[k] > owed[chosen]) chosen = k;
    }
    owed[chosen] -= 1;
    const bool straggler = row.tiles > 1 && share[synchronizing] > 0.5 && 2 * cells.busiest(r, c) >= width;
    colours.at(r, c) = straggler ? straggler_cell : colour_of(chosen);
  }
  // A column narrower than a cycle shows the cycle it starts at, which the
  // next column with cycles holds (the last column always has some).
  for (std::size_t c = columns; c-- > 0;) {
    if (widths[c] == 0) colours.at(r, c) = colours.at(r, c + 1);
  }
}

}  // namespace

CellColours colour_cells(const zeb::profile::HeatmapCells& cells, unsigned threads) {
  const std::size_t columns = cells.columns, rows = cells.rows.size();
  CellColours colours(rows, static_cast<int>(columns));
  std::vector<std::uint64_t> widths(columns);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = cells.column_cycles(c);
  // Rows shared out in blocks; the caller's thread takes the first.
  const std::size_t count = std::min<std::size_t>(zeb::profile::thread_count(threads), std::max<std::size_t>(rows, 1));
  const auto block = [&](std::size_t b) {
    for (std::size_t r = b * rows / count; r < (b + 1) * rows / count; ++r) colour_row(cells, widths, r, colours);
  };
  std::vector<std::thread> helpers;
  for (std::size_t b = 1; b < count; ++b) {
    try {
      helpers.emplace_back(block, b);
    } catch (const std::system_error&) {
      block(b);  // no thread to spare: this one takes it
    }
  }
  block(0);
  for (std::thread& helper : helpers) helper.join();
  return colours;
}

}  // namespace zebpkg
