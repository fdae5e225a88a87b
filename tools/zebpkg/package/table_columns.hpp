// The rows of `info --segments` and `info --sizes`, described once: the
// columns their JSON documents are made from and the JSON Schema test reads
// (the text tables keep a fixed-width layout of their own, streamed).
#pragma once

#include <cstdint>
#include <string_view>

#include <zeb/package/view.hpp>

#include "json/result_columns.hpp"

namespace zebpkg {

struct SegmentRow {
  std::uint32_t tile = 0;
  std::uint32_t index = 0;  // within its tile
  zeb::package::SegmentRef segment = {};
  [[nodiscard]] std::uint64_t zero_filled() const { return segment.memory_size - segment.data.size(); }
};

struct TileSize {
  std::uint32_t physical_tile = 0;
  std::uint64_t segments = 0, data_bytes = 0, zero_filled_bytes = 0;
  [[nodiscard]] std::uint64_t memory_bytes() const { return data_bytes + zero_filled_bytes; }
};

struct BindingSize {
  const char* kind = "";  // input, output or weight
  std::string_view name = {};
  std::uint64_t slices = 0, bytes = 0;
};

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

[[nodiscard]] inline Columns<TileSize> tile_size_columns() {
  return {
      {.name = "tile", .cell = [](const TileSize& t) -> Cell { return std::uint64_t{t.physical_tile}; }},
      {.name = "segments", .cell = [](const TileSize& t) -> Cell { return t.segments; }},
      {.name = "data_bytes", .cell = [](const TileSize& t) -> Cell { return t.data_bytes; }},
      {.name = "zero_filled_bytes", .cell = [](const TileSize& t) -> Cell { return t.zero_filled_bytes; }},
      {.name = "memory_bytes", .cell = [](const TileSize& t) -> Cell { return t.memory_bytes(); }},
  };
}

[[nodiscard]] inline Columns<BindingSize> binding_size_columns() {
  return {
      {.name = "kind", .cell = [](const BindingSize& b) -> Cell { return Word{.raw = b.kind}; }},
      {.name = "name", .cell = [](const BindingSize& b) -> Cell { return Word{.raw = std::string(b.name)}; }},
      {.name = "slices", .cell = [](const BindingSize& b) -> Cell { return b.slices; }},
      {.name = "bytes", .cell = [](const BindingSize& b) -> Cell { return b.bytes; }},
  };
}

}  // namespace zebpkg
