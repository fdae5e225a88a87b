// What grew between two packages' tile memory, as `zebpkg sizes --diff` and
// the package page against its baseline give it: used bytes paired by
// physical tile, label, binding name and segment index (so that a segment
// that moved is no change), summed by label, by tile (tiles that changed
// alike together) and by binding, the largest change first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/memory_use.hpp"
#include "package/size_breakdown.hpp"

namespace zebpkg {

// Tiles whose labels changed alike.
struct TileChange {
  std::vector<std::uint32_t> tiles = {};  // by number
  std::int64_t used = 0;                  // each tile's change of used bytes
  std::string labels = {};                // each label's change, "code +512, data -16"
  [[nodiscard]] std::string text() const { return fmt::format("used {:+} ({})", used, labels); }
};

struct SizeDiff {
  std::vector<SizeItem> items = {};  // used bytes, paired (free, their other side, left out)
  std::vector<SizeGroup> labels = {}, bindings = {};
  std::vector<TileChange> tiles = {};                   // the largest change (each tile's times the tiles) first
  std::vector<std::uint32_t> added = {}, removed = {};  // tiles in one package only, by number
  std::uint64_t old_used = 0, new_used = 0, old_tiles = 0, new_tiles = 0;
  [[nodiscard]] std::int64_t used_change() const {
    return static_cast<std::int64_t>(new_used) - static_cast<std::int64_t>(old_used);
  }
  // "used 5767168 -> 5898240 bytes (+131072) in 256 -> 256 tiles"
  [[nodiscard]] std::string total_text() const {
    return fmt::format("used {} -> {} bytes ({:+}) in {} -> {} tiles", old_used, new_used, used_change(), old_tiles,
                       new_tiles);
  }
};

// The bindings' rows keep `top` (0: all) with the rest as [other].
[[nodiscard]] SizeDiff size_diff(const PackageMemory& old_memory, const PackageMemory& new_memory, std::size_t top);

// "0-255,300": tile numbers, sorted, runs as ranges.
[[nodiscard]] std::string tile_list(const std::vector<std::uint32_t>& tiles);

}  // namespace zebpkg
