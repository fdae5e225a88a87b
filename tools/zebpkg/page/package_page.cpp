// The page of a package: what it holds (as `info` says), the memory map,
// sizes by binding and by tile, the bindings, the host exchange and the
// entry points.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/warnings.hpp"
#include "package/info_columns.hpp"
#include "package/info_tables.hpp"
#include "package/memory_map.hpp"
#include "package/memory_use.hpp"
#include "package/package_summary.hpp"
#include "package/table_columns.hpp"
#include "page/html.hpp"
#include "page/pages.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

const Columns<zp::EntryPointRef>& entry_point_columns() {
  static const Columns<zp::EntryPointRef> columns{
      {.name = "name", .cell = [](const zp::EntryPointRef& e) -> Cell { return Word{.raw = std::string(e.name)}; }},
      {.name = "command", .cell = [](const zp::EntryPointRef& e) -> Cell { return std::uint64_t{e.command}; }},
      {.name = "external_syncs",
       .cell = [](const zp::EntryPointRef& e) -> Cell { return std::uint64_t{e.external_syncs}; }},
  };
  return columns;
}

const Columns<zp::DeviceConfigWrite>& config_write_columns() {
  static const Columns<zp::DeviceConfigWrite> columns{
      {.name = "offset", .cell = [](const zp::DeviceConfigWrite& w) -> Cell { return std::uint64_t{w.offset}; }},
      {.name = "value", .cell = [](const zp::DeviceConfigWrite& w) -> Cell { return std::uint64_t{w.value}; }},
  };
  return columns;
}

// Every element (small records: the table shows the first of them and counts them all).
template <class Element>
std::vector<Element> listed(const zp::ListView<Element>& list) {
  return {list.begin(), list.end()};
}

}  // namespace

void write_package_page(const Input& input, const zp::ApplicationView& package, Output& out) {
  HtmlPage page(out);
  warn_unknown_fields(input, package.unknown_fields());
  const PackageSummary summary = summarize(input.name(), package);
  const TileMemoryLayout contents(package);
  const PackageMemory sizes = zp::package_memory(package, contents);
  const std::string name = shell_quoted(input.name());
  page.title(
      fmt::format("{}: application package", input.name()),
      fmt::format("compiler version {}; {}, {}, {} loaded, {} zero-filled", summary.compiler_version,
                  counted(summary.tiles.size(), "tile", "tiles"), counted(summary.segments, "segment", "segments"),
                  counted(summary.loaded_bytes, "byte", "bytes"), counted(summary.zero_filled_bytes, "byte", "bytes")));
  page.contents({{"contents", "Contents"},
                 {"memory-map", "Memory map"},
                 {"sizes", "Sizes"},
                 {"bindings", "Bindings"},
                 {"host-exchange", "Host exchange"},
                 {"entry-points", "Entry points"}});

  page.begin_section("contents", "What it holds");
  page.members("info", info_document_members(), summary);
  page.heading("Tiles");
  page.members("info-tiles", info_tiles_members(), summary);
  page.heading("Profiling plan");
  page.members("info-plan", profiling_plan_members(), summary);
  page.members("info-plan-steps", steps_by_kind_members(), summary);
  page.end_section();

  page.begin_section("memory-map", "Memory map");
  page.picture("memory map of every tile",
               fmt::format("Every tile a row, the tile memory window across; the same as zebpkg info --memory-map {} "
                           "-o map.png.",
                           name),
               [&](Output& png) { draw_memory_map(input.name(), package, contents, sizes, PictureFormat::Png, png); });
  page.end_section();

  page.begin_section("sizes", "Sizes, largest first");
  page.heading("By binding");
  page.table("binding-sizes", binding_size_columns(), sizes.bindings, fmt::format("zebpkg info --sizes {}", name));
  page.heading("By tile");
  page.members("sizes-total", memory_total_members(), sizes);
  page.table("tile-sizes", tile_size_columns(), sizes.tiles, fmt::format("zebpkg info --sizes {}", name));
  page.end_section();

  page.begin_section("bindings", "Bindings");
  page.table("binding-list", binding_summary_columns(), summary.bindings, fmt::format("zebpkg info --json {}", name));
  page.end_section();

  page.begin_section("host-exchange", "Host exchange");
  page.members("host", host_exchange_members(), summary);
  page.heading("Host calls");
  page.table("calls", call_summary_columns(), summary.calls, fmt::format("zebpkg info --json {}", name));
  page.end_section();

  page.begin_section("entry-points", "Entry points and device configuration");
  page.table("entry-point-list", entry_point_columns(), listed(summary.entry_points),
             fmt::format("zebpkg info --json {}", name));
  page.heading("Device configuration writes");
  page.table("config-writes", config_write_columns(), listed(summary.device_config_writes),
             fmt::format("zebpkg info --json {}", name));
  page.end_section();
  page.finish();
}

}  // namespace zebpkg
