// What fills each tile's memory window. Every byte of every tile's window,
// [tile_memory_base, tile_memory_end), is under exactly one label: a slice
// of a binding, else code (a segment whose flags have the execute bit, 1 as
// ELF numbers them), data (a segment's bytes that hold data) or zero-filled
// (the rest of a segment's memory), else free. So the labels of a tile add
// up to its window, and the package's to the window times the tiles.
//
// Where stretches overlap, one label wins: a slice over a segment's bytes
// counts as the slice (a binding's bytes lie in tile memory wherever the
// loader put them, segments included, and the memory map draws the slice
// on top); between two slices, the larger binding's (the earlier in
// PackageMemory::bindings); between segments, code before data before zero
// fill, then the earlier segment of the tile.
//
// Only the structure is read (segments' addresses, sizes and flags, and the
// slices), never segment data. `info --sizes`, `sizes`, the memory map, the
// package page and the Python module all take their figures from here.
//
//   const zeb::package::PackageMemory memory = zeb::package::package_memory(view);
//   for (const zeb::package::TileMemory& tile : memory.tiles) ...  // fullest first
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zeb/package/format.hpp>
#include <zeb/package/view.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

enum class MemoryLabel : std::uint8_t { code, data, zero_filled, slice, free };
inline constexpr std::size_t memory_labels = 5;
static_assert(static_cast<std::size_t>(MemoryLabel::free) + 1 == memory_labels);
// "code", "data", "zero_filled", "slice", "free".
[[nodiscard]] const char* name(MemoryLabel label) noexcept;

enum class BindingKind : std::uint8_t { input, output, weight };
// "input", "output", "weight".
[[nodiscard]] const char* name(BindingKind kind) noexcept;

[[nodiscard]] inline double percent_of(std::uint64_t part, std::uint64_t whole) noexcept {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// One binding's place in tile memory. `name` refers to the package's view.
struct BindingMemory {
  BindingKind kind = BindingKind::input;
  std::string_view name = {};
  std::uint64_t slices = 0;  // empty ones too
  std::uint64_t bytes = 0;   // tile bytes its slices cover, each once, whatever else lies there
};

// Who a labelled stretch belongs to: for a slice, its binding's place in
// PackageMemory::bindings (TileMemoryLayout::bindings()); for code, data
// and zero fill, the segment's index in its tile; 0 for free.
using MemoryOwner = std::uint32_t;

// [begin, end) of one tile's window under one label.
struct MemoryPiece {
  std::uint32_t begin = 0, end = 0;
  MemoryLabel label = MemoryLabel::free;
  MemoryOwner owner = 0;
};

// The bytes of one tile under one label and owner: the finest rows, which
// every breakdown sums.
struct MemoryPart {
  std::uint32_t tile = 0;  // the tile's place in PackageMemory::tiles
  MemoryLabel label = MemoryLabel::free;
  MemoryOwner owner = 0;
  std::uint64_t bytes = 0;
};

struct TileMemory {
  std::uint32_t physical_tile = 0;
  // What the segments span, overlaps and slices aside (as `info` counts them).
  std::uint64_t segments = 0, data_bytes = 0, zero_filled_bytes = 0;
  std::uint64_t slices = 0;                                // on the tile, empty ones too
  std::array<std::uint64_t, memory_labels> labelled = {};  // each byte once: they sum to the window
  std::uint64_t largest_free_gap = 0;                      // the longest free stretch (the lowest of equals)
  std::uint32_t largest_free_at = 0;                       // where it starts, when there is one
  MemoryPart biggest = {};                                 // the part that fills most (bytes 0 when empty)
  std::size_t first_part = 0, parts = 0;                   // its parts in PackageMemory::parts

  [[nodiscard]] std::uint64_t bytes(MemoryLabel label) const noexcept {
    return labelled[static_cast<std::size_t>(label)];
  }
  [[nodiscard]] std::uint64_t free_bytes() const noexcept { return bytes(MemoryLabel::free); }
  [[nodiscard]] std::uint64_t used_bytes() const noexcept { return format::tile_memory_size - free_bytes(); }
  [[nodiscard]] std::uint64_t memory_bytes() const noexcept { return data_bytes + zero_filled_bytes; }
  [[nodiscard]] double used_percent() const noexcept { return percent_of(used_bytes(), format::tile_memory_size); }
};

// The whole package's use of tile memory.
struct PackageMemory {
  std::vector<TileMemory> tiles = {};        // most used first, equals in the package's order
  std::vector<BindingMemory> bindings = {};  // most bytes first, equals in the package's order
  std::vector<MemoryPart> parts = {};        // tile by tile as `tiles`; a tile's by label, then owner
  std::array<std::uint64_t, memory_labels> labelled = {};
  std::uint64_t window_bytes = 0;  // the tiles' windows together

  [[nodiscard]] std::uint64_t bytes(MemoryLabel label) const noexcept {
    return labelled[static_cast<std::size_t>(label)];
  }
  [[nodiscard]] std::uint64_t free_bytes() const noexcept { return bytes(MemoryLabel::free); }
  [[nodiscard]] std::uint64_t used_bytes() const noexcept { return window_bytes - free_bytes(); }
  [[nodiscard]] double used_percent() const noexcept { return percent_of(used_bytes(), window_bytes); }
  [[nodiscard]] std::span<const MemoryPart> parts_of(const TileMemory& tile) const noexcept {
    return std::span(parts).subspan(tile.first_part, tile.parts);
  }
};

// The bindings ranked and their slices filed under their tiles, gathered
// once from a package: what labels any tile's bytes. Refers to the
// package's view, which must outlive it.
class TileMemoryLayout {
 public:
  explicit TileMemoryLayout(const ApplicationView& package);

  // Most bytes first, equals in the package's order (inputs, outputs, weights).
  [[nodiscard]] const std::vector<BindingMemory>& bindings() const noexcept { return bindings_; }
  // Replaces `out` with the labelled pieces of `tile` in address order,
  // which cover its window exactly (free ones included; neighbours differ).
  // Segments and slices are clipped to the window (a valid package has
  // nothing outside it).
  void pieces(const TileRef& tile, std::vector<MemoryPiece>& out) const;
  // Binding slices on `tile`, the empty ones too.
  [[nodiscard]] std::uint64_t slices_on(const TileRef& tile) const noexcept;

 private:
  struct Slice {
    std::uint32_t begin, end;
    MemoryOwner binding;
  };
  struct OnTile {
    std::vector<Slice> slices;
    std::uint64_t count = 0;
  };
  std::vector<BindingMemory> bindings_;
  std::unordered_map<std::uint32_t, OnTile> slices_of_tile_;
};

[[nodiscard]] PackageMemory package_memory(const ApplicationView& package, const TileMemoryLayout& layout);
[[nodiscard]] PackageMemory package_memory(const ApplicationView& package);

}  // namespace zeb::package
#pragma GCC visibility pop
