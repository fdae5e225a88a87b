// zebpkg info --segments and --sizes: the tables an engineer reaches for
// first, as text (addresses and flags in hex), JSON, or CSV for --sizes.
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

void render_sizes(const PackageMemory& use, Output& out, SizesFormat format) {
  if (format == SizesFormat::Json) {
    JsonWriter w(out, 2);
    begin_json_document(w, "zebpkg.sizes");
    w.key("tiles");
    write_rows(w, tile_size_columns(), use.tiles);
    w.key("bindings");
    write_rows(w, binding_size_columns(), use.bindings);
    w.key("total");
    w.begin_object();
    write_members(w, memory_total_members(), use);
    w.end_object();
    w.end_object();
    out.write("\n");
    return;
  }
  // Two tables, a blank line between them; the text ends with the totals.
  const bool csv = format == SizesFormat::Csv;
  out.write(rows_table(tile_size_columns(), use.tiles, csv));
  if (csv || !use.bindings.empty()) out.write("\n" + rows_table(binding_size_columns(), use.bindings, csv));
  if (!csv) out.write(fmt::format("\n{}\n", used_text(use)));
}

}  // namespace zebpkg
