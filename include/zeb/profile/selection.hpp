// Which part of a run an output shows: tiles by number, and a window of
// cycles on the run's axis (cycles since the run's start, the unit every
// output prints).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#pragma GCC visibility push(default)
namespace zeb::profile {

struct TileRange {
  std::uint32_t first = 0, last = 0;  // inclusive
};

struct Selection {
  std::vector<TileRange> tiles = {};  // empty: every tile
  std::uint64_t from = 0;             // cycles since the run's start
  std::uint64_t to = std::numeric_limits<std::uint64_t>::max();

  [[nodiscard]] bool shows_tile(std::uint32_t tile) const {
    if (tiles.empty()) return true;
    for (const TileRange& range : tiles) {
      if (tile >= range.first && tile <= range.last) return true;
    }
    return false;
  }
  // Whether a sample over [start, end) overlaps [from, to); an empty sample
  // shows when it lies inside.
  [[nodiscard]] bool shows(std::uint64_t start, std::uint64_t end) const {
    return start < to && (end > from || (end == start && start >= from));
  }
  [[nodiscard]] bool whole_window() const { return from == 0 && to == std::numeric_limits<std::uint64_t>::max(); }
};

}  // namespace zeb::profile
#pragma GCC visibility pop
