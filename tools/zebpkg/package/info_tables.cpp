// zebpkg info --segments and --sizes: the tables an engineer reaches for
// first, as text (addresses and flags in hex) or JSON.
#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "package/info_tables.hpp"
#include "package/table_columns.hpp"
#include "json/json_records.hpp"
#include "json/json_writer.hpp"
#include "io/names.hpp"
#include "io/output.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

}  // namespace

void render_segments(const zp::ApplicationView& view, Output& out, bool as_json) {
  if (as_json) {
    JsonWriter w(out, 2);
    begin_json_document(w, "zebpkg.segments");
    w.key("segments");
    w.begin_array();
    const Columns<SegmentRow> columns = segment_columns();
    for (const zp::TileRef& tile : view.tiles()) {
      std::uint32_t index = 0;
      for (const zp::SegmentRef& s : tile.segments) {  // streamed: a package may hold millions
        w.begin_object();
        write_members(w, columns, SegmentRow{.tile = tile.physical_tile, .index = index++, .segment = s});
        w.end_object();
      }
    }
    w.end_array();
    w.end_object();
    out.write("\n");
    return;
  }
  out.write(fmt::format("{:>10} {:>5}  {:<10} {:>10} {:>10} {:>10}  {}\n", "Tile", "Index", "Address", "MemSize",
                        "DataSize", "ZeroFill", "Flags"));
  for (const zp::TileRef& tile : view.tiles()) {
    std::uint32_t index = 0;
    for (const zp::SegmentRef& s : tile.segments) {
      out.write(fmt::format("{:>10} {:>5}  {:#010x} {:>10} {:>10} {:>10}  {:#x}\n", tile.physical_tile, index++,
                            s.address, s.memory_size, s.data.size(), s.memory_size - s.data.size(), s.flags));
    }
  }
}

// Largest first; equals keep the package's order. (std::stable_sort's
// buffer helper is deprecated, and clang says so through its template.)
template <class Row, class Key>
void sort_descending(std::vector<Row>& rows, Key key) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto ka = key(rows[a]);
    const auto kb = key(rows[b]);
    return ka != kb ? ka > kb : a < b;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

PackageSizes sizes_of(const zp::ApplicationView& view) {
  PackageSizes sizes;
  std::vector<TileSize>& tiles = sizes.tiles;
  for (const zp::TileRef& tile : view.tiles()) {
    TileSize size{.physical_tile = tile.physical_tile};
    for (const zp::SegmentRef& s : tile.segments) {
      ++size.segments;
      size.data_bytes += s.data.size();
      size.zero_filled_bytes += s.memory_size - s.data.size();
    }
    tiles.push_back(size);
  }
  sort_descending(tiles, [](const TileSize& t) { return t.memory_bytes(); });
  std::vector<BindingSize>& bindings = sizes.bindings;
  const auto add = [&](const char* kind, const zp::ListView<zp::BindingRef>& list) {
    for (const zp::BindingRef& b : list) {
      BindingSize size{.kind = kind, .name = b.name};
      for (const zp::RegionSlice& slice : b.slices) {
        ++size.slices;
        size.bytes += slice.size;
      }
      bindings.push_back(size);
    }
  };
  add("input", view.inputs());
  add("output", view.outputs());
  add("weight", view.weights());
  sort_descending(bindings, [](const BindingSize& b) { return b.bytes; });
  return sizes;
}

void render_sizes(const zp::ApplicationView& view, Output& out, bool as_json) {
  const PackageSizes sizes = sizes_of(view);
  const std::vector<TileSize>& tiles = sizes.tiles;
  const std::vector<BindingSize>& bindings = sizes.bindings;
  if (as_json) {
    JsonWriter w(out, 2);
    begin_json_document(w, "zebpkg.sizes");
    w.key("tiles");
    write_rows(w, tile_size_columns(), tiles);
    w.key("bindings");
    write_rows(w, binding_size_columns(), bindings);
    w.end_object();
    out.write("\n");
    return;
  }
  out.write(fmt::format("{:>10} {:>8} {:>12} {:>12} {:>12}\n", "Tile", "Segments", "Data", "ZeroFill", "Memory"));
  for (const TileSize& t : tiles) {
    out.write(fmt::format("{:>10} {:>8} {:>12} {:>12} {:>12}\n", t.physical_tile, t.segments, t.data_bytes,
                          t.zero_filled_bytes, t.memory_bytes()));
  }
  if (bindings.empty()) return;
  out.write(fmt::format("\n{:<7} {:>8} {:>12}  {}\n", "Binding", "Slices", "Bytes", "Name"));
  for (const BindingSize& b : bindings) {
    out.write(fmt::format("{:<7} {:>8} {:>12}  {}\n", b.kind, b.slices, b.bytes, shown(b.name)));
  }
}

}  // namespace zebpkg
