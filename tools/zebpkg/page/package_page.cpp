// The page of a package: what it holds (as `info` says), the memory map,
// sizes by binding and by tile, the bindings, the host exchange and the
// entry points.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/warnings.hpp"
#include "package/info_columns.hpp"
#include "package/info_tables.hpp"
#include "package/memory_map.hpp"
#include "package/memory_use.hpp"
#include "package/package_summary.hpp"
#include "package/size_breakdown.hpp"
#include "package/size_tables.hpp"
#include "package/table_columns.hpp"
#include "page/html.hpp"
#include "page/pages.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Numbers are converted to std::uint64_t, the alternative of Cell that the page treats as a count;
// the braces make the compiler reject a type that would not fit.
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

// How many tiles are how full: a tenth of the window a bucket, full
// windows apart, with a bar for each.
struct FullnessBucket {
  // A range such as "30-40%", or "full" for the last bucket.
  std::string fullness = {};
  std::uint64_t tiles = 0;
  double percent_of_tiles = 0;
  // Block characters, at most 40, scaled to the bucket with the most tiles and not to the number
  // of tiles.
  std::string bar = {};
};
// Returns eleven buckets whatever the package holds, empty ones included: ten in ascending order
// of a tenth each, then one for tiles without a free byte.
std::vector<FullnessBucket> fullness_buckets(const PackageMemory& memory) {
  constexpr std::size_t tenths = 10, widest_bar = 40;
  std::vector<FullnessBucket> buckets(tenths + 1);
  for (std::size_t i = 0; i < tenths; ++i) buckets[i].fullness = fmt::format("{}-{}%", 10 * i, 10 * (i + 1));
  buckets[tenths].fullness = "full";
  for (const TileMemory& t : memory.tiles) {
    // Multiplies before dividing, as integer division would otherwise lose the tenths: in a window
    // of 100 bytes, 45 used gives 450 / 100 = 4, the 40-50% bucket, while 45 / 100 is 0. The min
    // keeps a tile that still has a free byte out of the "full" bucket.
    const std::size_t bucket =
        t.free_bytes() == 0 ? tenths
                            : std::min<std::size_t>(tenths - 1, t.used_bytes() * tenths / zp::format::tile_memory_size);
    ++buckets[bucket].tiles;
  }
  // Starts at 1, so the division below is defined even when every bucket is empty.
  std::uint64_t most = 1;
  for (const FullnessBucket& b : buckets) most = std::max(most, b.tiles);
  for (FullnessBucket& b : buckets) {
    b.percent_of_tiles = percent_of(b.tiles, memory.tiles.size());
    // Rounds up, so that a bucket with a single tile still shows a block. With 1000 as the most, 1
    // tile gives (40 + 999) / 1000 = 1, 500 tiles give 20999 / 1000 = 20, and none gives 999 /
    // 1000 = 0.
    const std::size_t width = (b.tiles * widest_bar + most - 1) / most;
    // Appended one at a time as a string, since the character takes several bytes in UTF-8 and
    // cannot be repeated as a char.
    for (std::size_t i = 0; i < width; ++i) b.bar += "\u2588";
  }
  return buckets;
}

const Columns<FullnessBucket>& fullness_columns() {
  static const Columns<FullnessBucket> columns{
      {.name = "fullness", .cell = [](const FullnessBucket& b) -> Cell { return Word{.raw = b.fullness}; }},
      {.name = "tiles", .cell = [](const FullnessBucket& b) -> Cell { return b.tiles; }},
      {.name = "percent_of_tiles",
       .cell = [](const FullnessBucket& b) -> Cell { return Real{.value = b.percent_of_tiles, .places = 2}; }},
      {.name = "bar", .cell = [](const FullnessBucket& b) -> Cell { return Word{.raw = b.bar}; }},
  };
  return columns;
}

// What a compiler engineer asks first: how full the fullest tile is, what
// fills it, and how much of the chip's tile memory is used.
void verdict(HtmlPage& page, const PackageMemory& sizes) {
  page.begin_section("verdict", "Verdict");
  std::vector<std::string> lines;
  if (sizes.tiles.empty()) {
    lines.emplace_back("no tiles");
  } else {
    // Relies on the tiles being ordered fullest first; in another order this line would name the
    // wrong tile. The branch above keeps front() away from an empty vector.
    const TileMemory& fullest = sizes.tiles.front();
    lines.push_back(
        fmt::format("fullest: tile {}, {} of its {} bytes used ({:.2f}%), {} free, the longest free gap {} bytes",
                    fullest.physical_tile, fullest.used_bytes(), zp::format::tile_memory_size, fullest.used_percent(),
                    fullest.free_bytes(), fullest.largest_free_gap));
    // A biggest part of 0 bytes means there is nothing to name, so the line is left out.
    if (fullest.biggest.bytes != 0) {
      lines.push_back(
          fmt::format("what fills it most: {} ({} bytes)", part_text(sizes, fullest.biggest), fullest.biggest.bytes));
    }
    // Strictly above, so a tile at exactly 90% is not counted.
    const auto over = std::count_if(sizes.tiles.begin(), sizes.tiles.end(),
                                    [](const TileMemory& t) { return t.used_percent() > 90.0; });
    lines.push_back(fmt::format("{} of {} bytes of tile memory used ({:.2f}%) on {}; {} above 90% full",
                                sizes.used_bytes(), sizes.window_bytes, sizes.used_percent(),
                                counted(sizes.tiles.size(), "tile", "tiles"), counted(over, "tile", "tiles")));
  }
  page.list("verdict-lines", lines, "verdict-list");
  page.end_section();
}

// Every element (small records: the table shows the first of them and counts them all).
template <class Element>
std::vector<Element> listed(const zp::ListView<Element>& list) {
  // Copied because HtmlPage::table takes a std::vector, which a ListView is not.
  return {list.begin(), list.end()};
}

}  // namespace

void write_package_page(const Input& input, const zp::ApplicationView& package, Output& out) {
  HtmlPage page(out);
  warn_unknown_fields(input, package.unknown_fields());
  // The summary, the layout and the sizes are worked out once here and shared by the sections
  // below, so the verdict, the map and the tables all describe the same figures.
  const PackageSummary summary = summarize(input.name(), package);
  const TileMemoryLayout contents(package);
  const PackageMemory sizes = zp::package_memory(package, contents);
  const std::string name = shell_quoted(input.name());
  page.title(
      fmt::format("{}: application package", input.name()),
      fmt::format("compiler version {}; {}, {}, {} loaded, {} zero-filled", summary.compiler_version,
                  counted(summary.tiles.size(), "tile", "tiles"), counted(summary.segments, "segment", "segments"),
                  counted(summary.loaded_bytes, "byte", "bytes"), counted(summary.zero_filled_bytes, "byte", "bytes")));
  // Each id must be repeated exactly by a begin_section call below, or its link leads nowhere. The
  // titles may differ: "Contents" here is headed "What it holds" there.
  page.contents({{"verdict", "Verdict"},
                 {"contents", "Contents"},
                 {"memory-map", "Memory map"},
                 {"sizes", "Sizes"},
                 {"bindings", "Bindings"},
                 {"host-exchange", "Host exchange"},
                 {"entry-points", "Entry points"}});

  verdict(page, sizes);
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
  // The command in the last argument is printed only when the table is cut at page_table_rows, in
  // the note that says where to find the remaining rows.
  page.table("binding-sizes", binding_size_columns(), sizes.bindings, fmt::format("zebpkg info --sizes {}", name));
  page.heading("By tile");
  page.members("sizes-total", memory_total_members(), sizes);
  page.table("tile-sizes", tile_size_columns(), sizes.tiles, fmt::format("zebpkg info --sizes {}", name));
  page.heading("How full the tiles are");
  page.table("fullness", fullness_columns(), fullness_buckets(sizes), fmt::format("zebpkg sizes {}", name));
  // Limited to the tiles there are, so the headings and the --top values stay true: a package of 7
  // tiles gives 7 and 5, one of 3 tiles gives 3 and 3.
  const std::size_t fullest = std::min<std::size_t>(10, sizes.tiles.size()),
                    broken_down = std::min<std::size_t>(5, sizes.tiles.size());
  page.heading(fmt::format("The {} fullest tiles, by label", fullest));
  page.table("fullest-tiles", tile_size_row_columns(), tile_rows(sizes, fullest),
             fmt::format("zebpkg sizes --top {} {}", fullest, name));
  page.heading(fmt::format("What fills the {} fullest tiles", broken_down));
  // These levels and broken_down are what the command under the table spells out as --by and
  // --top, so a change to either has to be made in both places.
  const std::vector<SizeLevel> levels{SizeLevel::tile, SizeLevel::kind, SizeLevel::binding};
  const std::vector<SizeGroup> groups = roll_up(size_items(sizes), levels, broken_down, false);
  std::vector<SizeRow> rows;
  std::vector<const SizeGroup*> path;
  // Fills rows from the groups, with path as the list of groups leading to the current one. Rows
  // hold pointers to groups, so groups must stay alive and unchanged until the table is written.
  // The window of all tiles is passed as the whole that the percentages refer to, as the note
  // below says.
  leaf_rows(groups, path, sizes.window_bytes, rows);
  page.paragraph(
      "Each byte under one label, as zebpkg sizes counts them: where slices of bindings overlap, the larger "
      "binding's (By binding above counts every byte a binding's slices cover); percent is of all tiles' windows.",
      "note");
  // Takes the same levels as roll_up, so that the columns fit the depth of the rows.
  page.table("fullest-breakdown", size_row_columns(levels, false), rows,
             fmt::format("zebpkg sizes --by tile,kind,binding --top {} {}", broken_down, name));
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
  // The vector from listed() is a temporary that lives until table() returns, which is long enough
  // because the cells are turned into text during the call.
  page.table("entry-point-list", entry_point_columns(), listed(summary.entry_points),
             fmt::format("zebpkg info --json {}", name));
  page.heading("Device configuration writes");
  page.table("config-writes", config_write_columns(), listed(summary.device_config_writes),
             fmt::format("zebpkg info --json {}", name));
  page.end_section();
  // Until here everything has gone to memory, so if an earlier step throws, nothing of the page
  // has been written to the output.
  page.finish();
}

}  // namespace zebpkg
