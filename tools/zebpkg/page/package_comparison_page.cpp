// The page of a package against its baseline: what grew in tile memory
// (as `zebpkg sizes --diff` says it) and both memory maps, at the same
// bytes a pixel, one above the other.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/names.hpp"
#include "io/warnings.hpp"
#include "package/memory_map.hpp"
#include "package/size_diff.hpp"
#include "package/size_tables.hpp"
#include "page/html.hpp"
#include "page/pages.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// A row stands for all the tiles that changed alike, so it gives the change of one tile and, last,
// that of the whole group.
const Columns<TileChange>& tile_change_columns() {
  static const Columns<TileChange> columns{
      {.name = "tiles", .cell = [](const TileChange& c) -> Cell { return Word{.raw = tile_list(c.tiles)}; }},
      {.name = "count", .cell = [](const TileChange& c) -> Cell { return std::uint64_t{c.tiles.size()}; }},
      {.name = "used_change_each", .cell = [](const TileChange& c) -> Cell { return Change{.value = c.used}; }},
      {.name = "labels", .cell = [](const TileChange& c) -> Cell { return Word{.raw = c.labels}; }},
      {.name = "used_change",
       .cell = [](const TileChange& c) -> Cell {
         // The cast keeps the product signed, since size() is unsigned and a tile that shrank has
         // a negative change: -16 bytes on each of 3 tiles gives -48.
         return Change{.value = c.used * static_cast<std::int64_t>(c.tiles.size())};
       }},
  };
  return columns;
}

// The two sizes are plain counts, but their difference is a Change, which can be negative when the
// package shrank.
const Columns<SizeDiff>& diff_total_members() {
  static const Columns<SizeDiff> members{
      {.name = "old_used_bytes", .cell = [](const SizeDiff& d) -> Cell { return d.old_used; }},
      {.name = "new_used_bytes", .cell = [](const SizeDiff& d) -> Cell { return d.new_used; }},
      {.name = "change", .cell = [](const SizeDiff& d) -> Cell { return Change{.value = d.used_change()}; }},
      {.name = "old_tiles", .cell = [](const SizeDiff& d) -> Cell { return d.old_tiles; }},
      {.name = "new_tiles", .cell = [](const SizeDiff& d) -> Cell { return d.new_tiles; }},
  };
  return members;
}

std::vector<SizeRow> rows_of(const std::vector<SizeGroup>& groups) {
  std::vector<SizeRow> rows;
  // The row keeps a pointer to the group, not a copy, so the groups passed in must outlive the
  // rows, and g must stay a reference.
  for (const SizeGroup& g : groups) rows.push_back({.path = {&g}});
  return rows;
}

}  // namespace

void write_package_comparison_page(const Input& input_a, const zp::ApplicationView& a, const Input& input_b,
                                   const zp::ApplicationView& b, Output& out) {
  // Made before the two warnings below are issued, because the page shows only those it hears
  // during its lifetime.
  HtmlPage page(out);
  warn_unknown_fields(input_a, a.unknown_fields());
  warn_unknown_fields(input_b, b.unknown_fields());
  const TileMemoryLayout layout_a(a), layout_b(b);
  const PackageMemory memory_a = zp::package_memory(a, layout_a), memory_b = zp::package_memory(b, layout_b);
  // The baseline goes first: tiles found only in it are in diff.removed, and those only in the
  // other package in diff.added. Swapping the two would turn growth into shrinkage.
  const SizeDiff diff = size_diff(memory_a, memory_b, 0);
  // Quoted so that names with spaces or quotes can be pasted into a shell. The one string serves
  // as the page's subtitle and as the command named under a table that was cut short.
  const std::string command =
      fmt::format("zebpkg sizes --diff {} {}", shell_quoted(input_a.name()), shell_quoted(input_b.name()));
  page.title(fmt::format("{} against {}", input_b.name(), input_a.name()), command);
  page.contents({{"growth", "What grew"}, {"memory-maps", "Memory maps"}});

  page.begin_section("growth", "What grew in tile memory");
  page.paragraph(diff.total_text());
  page.members("growth-total", diff_total_members(), diff);
  if (!diff.removed.empty())
    page.paragraph(fmt::format("Tiles only in {}: {}.", input_a.name(), tile_list(diff.removed)));
  if (!diff.added.empty()) page.paragraph(fmt::format("Tiles only in {}: {}.", input_b.name(), tile_list(diff.added)));
  page.heading("By label");
  // rows_of makes paths of a single group, so a single level is named for the columns.
  page.table("growth-labels", size_row_columns({SizeLevel::label}, true), rows_of(diff.labels), command);
  page.heading("By tile (tiles that changed alike together)");
  page.table("growth-tiles", tile_change_columns(), diff.tiles, command);
  page.heading("By binding");
  page.table("growth-bindings", size_row_columns({SizeLevel::binding}, true), rows_of(diff.bindings), command);
  page.end_section();

  page.begin_section("memory-maps", "Memory maps");
  // The tuples hold pointers, so no view or layout is copied, and both have one type, as the
  // braced list requires. Their order puts the baseline's map on top.
  for (const auto& [input, view, layout, memory] :
       {std::tuple{&input_a, &a, &layout_a, &memory_a}, std::tuple{&input_b, &b, &layout_b, &memory_b}}) {
    // The lambda borrows the loop's names, which is enough because picture() runs it before
    // returning and does not keep it.
    page.picture(
        fmt::format("memory map of {}", input->name()),
        fmt::format("{}: every tile a row, the window across at {} bytes a pixel, as zebpkg info "
                    "--memory-map draws it.",
                    input->name(), memory_map_column_bytes),
        [&](Output& png) { draw_memory_map(input->name(), *view, *layout, *memory, PictureFormat::Png, png); });
  }
  page.end_section();
  page.finish();
}

}  // namespace zebpkg
