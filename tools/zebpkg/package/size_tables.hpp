// The results of `zebpkg sizes`, described once: the tile table, the rows
// of a breakdown (--by) and of a diff, and the totals, as their text, CSV
// and JSON (and the JSON Schema test) read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/result_columns.hpp"
#include "package/memory_use.hpp"
#include "package/size_breakdown.hpp"
#include "package/table_columns.hpp"

namespace zebpkg {

// A row of the tile table: one tile, or the tiles past --top summed as [other].
struct TileSizeRow {
  const PackageMemory* memory = nullptr;
  const TileMemory* tile = nullptr;  // none: [other]
  std::uint64_t tiles = 1;
  std::array<std::uint64_t, zeb::package::memory_labels> labelled = {};
  [[nodiscard]] std::uint64_t label(zeb::package::MemoryLabel l) const { return labelled[static_cast<std::size_t>(l)]; }
  [[nodiscard]] std::uint64_t window() const { return tiles * zeb::package::format::tile_memory_size; }
  [[nodiscard]] std::uint64_t used() const { return window() - label(zeb::package::MemoryLabel::free); }
};

// The tiles fullest first, the rest past --top summed as [other].
inline std::vector<TileSizeRow> tile_rows(const PackageMemory& memory, std::size_t top) {
  std::vector<TileSizeRow> rows;
  for (std::size_t i = 0; i < memory.tiles.size(); ++i) {
    const TileMemory& t = memory.tiles[i];
    if (top != 0 && i >= top && memory.tiles.size() > top + 1) {
      if (i == top) rows.push_back({.memory = &memory, .tiles = 0});
      ++rows.back().tiles;
      for (std::size_t l = 0; l < zeb::package::memory_labels; ++l) rows.back().labelled[l] += t.labelled[l];
      continue;
    }
    rows.push_back({.memory = &memory, .tile = &t, .labelled = t.labelled});
  }
  return rows;
}

// A group's key as a cell: numbers (tiles, segments) as numbers in JSON.
[[nodiscard]] inline Cell key_cell(const std::string& key) {
  const bool number = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
  return Word{.raw = key, .number = number};
}

[[nodiscard]] inline Cell address_cell(std::uint64_t bytes, std::uint32_t at) {
  if (bytes == 0) return Missing{};
  return Word{.raw = std::to_string(at), .shown = fmt::format("{:#x}", at), .number = true};
}

// Each label's bytes, one column each, named as the labels are.
template <class Row, class Bytes>
void add_label_columns(Columns<Row>& columns, Bytes bytes) {
  for (std::size_t l = 0; l < zeb::package::memory_labels; ++l) {
    const auto label = static_cast<zeb::package::MemoryLabel>(l);
    if (label == zeb::package::MemoryLabel::free) continue;  // free_bytes has it
    columns.push_back(
        {.name = zeb::package::name(label), .cell = [bytes, label](const Row& r) -> Cell { return bytes(r, label); }});
  }
}

[[nodiscard]] inline const Columns<TileSizeRow>& tile_size_row_columns() {
  static const Columns<TileSizeRow> columns = [] {
    namespace zp = zeb::package;
    Columns<TileSizeRow> c{
        {.name = "tile",
         .cell = [](const TileSizeRow& r) -> Cell {
           if (r.tile == nullptr) return Word{.raw = std::string(other_key)};
           return std::uint64_t{r.tile->physical_tile};
         }},
        {.name = "tiles", .cell = [](const TileSizeRow& r) -> Cell { return r.tiles; }},
        {.name = "used_bytes", .cell = [](const TileSizeRow& r) -> Cell { return r.used(); }},
        {.name = "used_percent",
         .cell = [](const TileSizeRow& r) -> Cell {
           return Real{.value = percent_of(r.used(), r.window()), .places = 2};
         }},
        {.name = "free_bytes", .cell = [](const TileSizeRow& r) -> Cell { return r.label(zp::MemoryLabel::free); }},
        {.name = "largest_free_gap",
         .cell = [](const TileSizeRow& r) -> Cell {
           if (r.tile == nullptr) return Missing{};
           return r.tile->largest_free_gap;
         }},
        {.name = "largest_free_at",
         .cell = [](const TileSizeRow& r) -> Cell {
           if (r.tile == nullptr) return Missing{};
           return address_cell(r.tile->largest_free_gap, r.tile->largest_free_at);
         }},
    };
    add_label_columns(c, [](const TileSizeRow& r, zp::MemoryLabel l) { return r.label(l); });
    c.push_back({.name = "biggest", .cell = [](const TileSizeRow& r) -> Cell {
                   if (r.tile == nullptr || r.tile->biggest.bytes == 0) return Missing{};
                   return Word{.raw = part_text(*r.memory, r.tile->biggest)};
                 }});
    c.push_back({.name = "biggest_bytes", .cell = [](const TileSizeRow& r) -> Cell {
                   if (r.tile == nullptr) return Missing{};
                   return r.tile->biggest.bytes;
                 }});
    return c;
  }();
  return columns;
}

// A row of a breakdown or a diff: a group and the groups above it.
struct SizeRow {
  std::vector<const SizeGroup*> path = {};  // outermost first
  std::uint64_t window_bytes = 0;           // the total the shares are of
  [[nodiscard]] const SizeGroup& group() const { return *path.back(); }
};

// The leaves of a breakdown, outermost level first: what CSV and JSON list.
inline void leaf_rows(const std::vector<SizeGroup>& groups, std::vector<const SizeGroup*>& path, std::uint64_t window,
                      std::vector<SizeRow>& out) {
  for (const SizeGroup& g : groups) {
    path.push_back(&g);
    if (g.groups.empty()) {
      out.push_back({.path = path, .window_bytes = window});
    } else {
      leaf_rows(g.groups, path, window, out);
    }
    path.pop_back();
  }
}

// Each level's key, then the bytes (with `diff`, old, new and the change).
[[nodiscard]] inline Columns<SizeRow> size_row_columns(const std::vector<SizeLevel>& levels, bool diff) {
  Columns<SizeRow> c;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    c.push_back({.name = name(levels[i]), .cell = [i](const SizeRow& r) -> Cell {
                   if (i >= r.path.size()) return Missing{};
                   return key_cell(r.path[i]->key);
                 }});
  }
  if (diff) {
    c.push_back({.name = "old_bytes", .cell = [](const SizeRow& r) -> Cell { return r.group().old_bytes; }});
    c.push_back({.name = "new_bytes", .cell = [](const SizeRow& r) -> Cell { return r.group().new_bytes; }});
    c.push_back(
        {.name = "change", .cell = [](const SizeRow& r) -> Cell { return Change{.value = r.group().change()}; }});
  } else {
    c.push_back({.name = "bytes", .cell = [](const SizeRow& r) -> Cell { return r.group().new_bytes; }});
    c.push_back({.name = "percent", .cell = [](const SizeRow& r) -> Cell {
                   return Real{.value = percent_of(r.group().new_bytes, r.window_bytes), .places = 2};
                 }});
  }
  return c;
}

// The totals of one package's tiles: the memory map's totals, then each label.
[[nodiscard]] inline const Columns<PackageMemory>& size_total_members() {
  static const Columns<PackageMemory> members = [] {
    Columns<PackageMemory> c = memory_total_members();
    add_label_columns(c, [](const PackageMemory& m, zeb::package::MemoryLabel l) { return m.bytes(l); });
    return c;
  }();
  return members;
}

}  // namespace zebpkg
