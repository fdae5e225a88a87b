// The rows of `info --segments` and `info --sizes`, described once: the
// columns their JSON documents (and the page's tables, and --sizes' text and
// CSV) are made from and the JSON Schema test reads (--segments' text keeps
// a fixed-width layout of its own, streamed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <zeb/package/view.hpp>

#include "json/result_columns.hpp"
#include "package/memory_use.hpp"

namespace zebpkg {

// A segment with its place in the package: the tile, and its index there, since the segment
// reference is stored apart from both.
struct SegmentRow {
  std::uint32_t tile = 0;
  std::uint32_t index = 0;  // within its tile
  zeb::package::SegmentRef segment = {};
  // The part of the segment with no data of its own: 4096 bytes of memory with 1000 of data leave
  // 3096. The subtraction is unsigned, so the data must not be longer than the memory size or the
  // result wraps.
  [[nodiscard]] std::uint64_t zero_filled() const { return segment.memory_size - segment.data.size(); }
};

// The narrower fields are widened explicitly so that each cell holds the same 64-bit integer type;
// the braces make the compiler refuse a conversion that could lose bits.
[[nodiscard]] inline Columns<SegmentRow> segment_columns() {
  return {
      {.name = "tile", .cell = [](const SegmentRow& r) -> Cell { return std::uint64_t{r.tile}; }},
      {.name = "index", .cell = [](const SegmentRow& r) -> Cell { return std::uint64_t{r.index}; }},
      {.name = "address", .cell = [](const SegmentRow& r) -> Cell { return std::uint64_t{r.segment.address}; }},
      {.name = "memory_size", .cell = [](const SegmentRow& r) -> Cell { return std::uint64_t{r.segment.memory_size}; }},
      {.name = "data_size", .cell = [](const SegmentRow& r) -> Cell { return std::uint64_t{r.segment.data.size()}; }},
      {.name = "zero_filled", .cell = [](const SegmentRow& r) -> Cell { return r.zero_filled(); }},
      {.name = "flags", .cell = [](const SegmentRow& r) -> Cell { return std::uint64_t{r.segment.flags}; }},
  };
}

// Used bytes first: the tiles come ranked by them.
[[nodiscard]] inline Columns<TileMemory> tile_size_columns() {
  // Each cell reads one tile alone, so ranking the tiles is left to the caller and the columns
  // work for any order of rows.
  return {
      {.name = "tile", .cell = [](const TileMemory& t) -> Cell { return std::uint64_t{t.physical_tile}; }},
      {.name = "used_bytes", .cell = [](const TileMemory& t) -> Cell { return t.used_bytes(); }},
      {.name = "used_percent",
       .cell = [](const TileMemory& t) -> Cell { return Real{.value = t.used_percent(), .places = 2}; }},
      {.name = "free_bytes", .cell = [](const TileMemory& t) -> Cell { return t.free_bytes(); }},
      {.name = "largest_free_gap", .cell = [](const TileMemory& t) -> Cell { return t.largest_free_gap; }},
      {.name = "largest_free_at",
       .cell = [](const TileMemory& t) -> Cell {
         // With no free gap there is no address to give. Address 0 would read as a real place, so
         // the cell is missing instead.
         if (t.largest_free_gap == 0) return Missing{};
         // One address in two spellings: 4096 is held as the decimal "4096", marked as a number,
         // and shown as 0x1000.
         return Word{.raw = std::to_string(t.largest_free_at),
                     .shown = fmt::format("{:#x}", t.largest_free_at),
                     .number = true};
       }},
      {.name = "segments", .cell = [](const TileMemory& t) -> Cell { return t.segments; }},
      {.name = "data_bytes", .cell = [](const TileMemory& t) -> Cell { return t.data_bytes; }},
      {.name = "zero_filled_bytes", .cell = [](const TileMemory& t) -> Cell { return t.zero_filled_bytes; }},
      {.name = "memory_bytes", .cell = [](const TileMemory& t) -> Cell { return t.memory_bytes(); }},
      {.name = "slices", .cell = [](const TileMemory& t) -> Cell { return t.slices; }},
  };
}

// Each row is one binding's total over its slices. Both words are copied into the cell, so a cell
// does not depend on the binding's own text staying alive.
[[nodiscard]] inline Columns<BindingMemory> binding_size_columns() {
  return {
      {.name = "kind", .cell = [](const BindingMemory& b) -> Cell { return Word{.raw = zeb::package::name(b.kind)}; }},
      {.name = "name", .cell = [](const BindingMemory& b) -> Cell { return Word{.raw = std::string(b.name)}; }},
      {.name = "slices", .cell = [](const BindingMemory& b) -> Cell { return b.slices; }},
      {.name = "bytes", .cell = [](const BindingMemory& b) -> Cell { return b.bytes; }},
  };
}

// The totals over every tile, as the memory map's title gives them.
[[nodiscard]] inline const Columns<PackageMemory>& memory_total_members() {
  // Built on the first call and then shared by reference. size_total_members copies this list and
  // appends a column for each label except free, whose bytes are already here as free_bytes. A
  // member added here therefore also appears in the totals of `sizes`, and its name must not match
  // a label's.
  static const Columns<PackageMemory> members{
      {.name = "tiles", .cell = [](const PackageMemory& u) -> Cell { return std::uint64_t{u.tiles.size()}; }},
      {.name = "used_bytes", .cell = [](const PackageMemory& u) -> Cell { return u.used_bytes(); }},
      {.name = "used_percent",
       .cell = [](const PackageMemory& u) -> Cell { return Real{.value = u.used_percent(), .places = 2}; }},
      {.name = "free_bytes", .cell = [](const PackageMemory& u) -> Cell { return u.free_bytes(); }},
      {.name = "window_bytes", .cell = [](const PackageMemory& u) -> Cell { return u.window_bytes; }},
  };
  return members;
}

}  // namespace zebpkg
