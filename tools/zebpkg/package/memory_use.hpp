// What fills each tile's memory window: the bytes that segments or binding
// slices cover, each byte once (a slice need not lie in a segment, and
// slices may overlap), what is left free, and each binding's bytes. `info
// --sizes`, the memory map and the package page all take their figures
// from here, so that they agree to the byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zeb/package/format.hpp>
#include <zeb/package/view.hpp>

namespace zebpkg {

// A stretch [begin, end) of one tile's window and what lies over it: a slice
// of the binding at `binding` in TileContents::bindings(), else a segment
// (`code` when its flags' execute bit, 1 as ELF numbers them, is set).
struct Stretch {
  std::uint64_t begin = 0, end = 0;
  std::optional<std::size_t> binding = {};
  bool code = false;
};

[[nodiscard]] inline double percent_of(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

struct BindingUse {
  const char* kind = "";  // input, output or weight
  std::string_view name = {};
  std::uint64_t slices = 0;
  std::uint64_t bytes = 0;  // of tile memory its slices cover, each byte once
};

struct TileUse {
  std::uint32_t physical_tile = 0;
  std::uint64_t segments = 0, data_bytes = 0, zero_filled_bytes = 0;
  std::uint64_t slices = 0;            // binding slices on the tile, empty ones too (as a binding counts them)
  std::uint64_t used_bytes = 0;        // covered by a segment or a slice, each byte once
  std::uint64_t largest_free_gap = 0;  // the longest stretch of the window that nothing covers
  std::uint32_t largest_free_at = 0;   // where it starts, when there is one
  // What the segments span, data and zero fill: slices and overlaps aside.
  [[nodiscard]] std::uint64_t memory_bytes() const { return data_bytes + zero_filled_bytes; }
  [[nodiscard]] std::uint64_t free_bytes() const { return zeb::package::format::tile_memory_size - used_bytes; }
  [[nodiscard]] double used_percent() const { return percent_of(used_bytes, zeb::package::format::tile_memory_size); }
};

// The whole package's use of tile memory, as one result: the tiles most
// used first and the bindings with most bytes first (equals each in the
// package's order), with the totals over every tile.
struct MemoryUse {
  std::vector<TileUse> tiles = {};
  std::vector<BindingUse> bindings = {};
  std::uint64_t used_bytes = 0;
  std::uint64_t window_bytes = 0;  // the tiles' windows together
  [[nodiscard]] std::uint64_t free_bytes() const { return window_bytes - used_bytes; }
  [[nodiscard]] double used_percent() const { return percent_of(used_bytes, window_bytes); }
};

// The stretches of every tile, gathered once from a package: each tile's
// segments, and the binding slices filed under their tiles. Refers to the
// package's view, which must outlive it.
class TileContents {
 public:
  explicit TileContents(const zeb::package::ApplicationView& package);

  // Most bytes first, equals in the package's order (inputs, outputs, weights).
  [[nodiscard]] const std::vector<BindingUse>& bindings() const { return bindings_; }
  // Replaces `out` with the stretches of `tile`, its segments then the slices
  // on it, clipped to the window (a valid package has nothing outside it);
  // empty ones are left out.
  void stretches(const zeb::package::TileRef& tile, std::vector<Stretch>& out) const;
  // How many binding slices lie on `tile`, the empty ones too: every slice
  // counts on its tile as in its binding's `slices`.
  [[nodiscard]] std::uint64_t slices_on(const zeb::package::TileRef& tile) const;

 private:
  struct OnTile {
    std::vector<Stretch> stretches;
    std::uint64_t count = 0;
  };
  std::vector<BindingUse> bindings_;
  std::unordered_map<std::uint32_t, OnTile> slices_of_tile_;
};

[[nodiscard]] MemoryUse memory_use(const zeb::package::ApplicationView& package, const TileContents& contents);
[[nodiscard]] MemoryUse memory_use(const zeb::package::ApplicationView& package);

// "N tiles, U of W bytes of tile memory used (P%)": the memory map's title
// and the last line of `info --sizes`.
[[nodiscard]] std::string used_text(const MemoryUse& use);

}  // namespace zebpkg
