// zebpkg info --memory-map: where every tile's memory went. Each tile is a
// row, the tile memory window runs across at 512 bytes a pixel, and each
// pixel takes the colour of what fills most of its bytes, free only where
// nothing lies (so that a segment of a few bytes still shows). Only the
// segments' addresses, sizes and flags and the bindings' slices are read,
// never the segments' data.
#include "package/memory_map.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

namespace zebpkg {
namespace {

namespace zp = zeb::package;
namespace format = zeb::package::format;

// Categories by precedence: the coloured bindings, the other bindings, code, data.
constexpr std::size_t other_binding = binding_colours.size();
constexpr std::size_t code = other_binding + 1;
constexpr std::size_t data = other_binding + 2;
constexpr std::size_t categories = data + 1;

Rgb colour_of(std::size_t category) {
  if (category < other_binding) return binding_colours[category];
  return category == other_binding ? other_binding_colour : category == code ? code_colour : data_colour;
}

// The category a labelled piece is drawn in (zero fill as data).
std::size_t category_of(const zp::MemoryPiece& p) {
  if (p.label == zp::MemoryLabel::slice) return std::min<std::size_t>(p.owner, other_binding);
  return p.label == zp::MemoryLabel::code ? code : data;
}

// Bytes of each category in each column of one row.
using RowBytes = std::vector<std::array<double, categories>>;

// Adds one tile's pieces to `row`: each byte under its one label, so that a
// column is free exactly where no byte of it is used.
void add_tile(const std::vector<zp::MemoryPiece>& pieces, RowBytes& row) {
  for (const zp::MemoryPiece& p : pieces) {
    if (p.label == zp::MemoryLabel::free) continue;
    const std::size_t category = category_of(p);
    const std::uint64_t from = p.begin - format::tile_memory_base, to = p.end - format::tile_memory_base;
    for (std::uint64_t column = from / memory_map_column_bytes; column * memory_map_column_bytes < to; ++column) {
      const std::uint64_t a = std::max(from, column * memory_map_column_bytes);
      const std::uint64_t b = std::min(to, (column + 1) * memory_map_column_bytes);
      row[column][category] += static_cast<double>(b - a);
    }
  }
}

// A name for the legend: escaped, and cut (at a character's boundary) to fit its place.
std::string legend_name(const MappedBinding& binding) {
  const std::string full = fmt::format("{} {}", binding.kind, zp::escape_controls(binding.name));
  constexpr std::size_t most = 26;
  std::size_t at = 0, characters = 0;
  while (at < full.size() && characters < most) {
    at += std::max<std::size_t>(zp::utf8_sequence_length(std::string_view(full).substr(at)), 1);
    ++characters;
  }
  return at < full.size() ? full.substr(0, at) + "..." : full;
}

struct Frame {
  std::string title = {};
  std::vector<std::uint32_t> row_tiles = {};  // the first tile of each row
  MemoryMapLegend legend = {};
  bool has_tiles = false;
};

void draw(cairo_t* cr, const TileRowsLayout& layout, const CellColours& cells, const Frame& frame) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  paint_cells(cr, cells, TileRowsLayout::left, TileRowsLayout::top, layout.row_height);

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 13);
  draw_text(cr, TileRowsLayout::left, 22, frame.title);
  cairo_set_font_size(cr, 10);
  if (frame.has_tiles) {
    const int label_every = std::max(1, 12 / layout.row_height);
    for (std::size_t row = 0; row < layout.rows; row += static_cast<std::size_t>(label_every)) {
      const double y = layout.cell_y(row) + std::min(layout.row_height, 12) / 2.0 + 4;
      draw_text(cr, TileRowsLayout::left - 6, y, fmt::format("tile {}", frame.row_tiles[row]), 1);
    }
  } else {
    draw_text(cr, TileRowsLayout::left - 6, layout.cell_y(0) + 12, "no tiles", 1);
  }

  // The address axis, a tick every 64 KiB.
  const double axis_y = TileRowsLayout::top + layout.plot_height();
  cairo_set_line_width(cr, 1);
  constexpr std::uint32_t tick = 0x10000;
  for (std::uint32_t address = (format::tile_memory_base + tick - 1) / tick * tick; address <= format::tile_memory_end;
       address += tick) {
    const double x =
        TileRowsLayout::left + static_cast<double>(address - format::tile_memory_base) / memory_map_column_bytes;
    cairo_move_to(cr, x, axis_y);
    cairo_line_to(cr, x, axis_y + 5);
    cairo_stroke(cr);
    draw_text(cr, x, axis_y + 17, fmt::format("{:#x}", address), 0.5);
  }
  draw_text(cr, TileRowsLayout::left + layout.columns / 2.0, axis_y + 33,
            fmt::format("tile memory address ({:#x} to {:#x}, {} bytes a pixel)", format::tile_memory_base,
                        format::tile_memory_end, memory_map_column_bytes),
            0.5);

  // The legend, six entries to a line.
  std::vector<std::pair<Rgb, std::string>> entries;
  for (std::size_t i = 0; i < frame.legend.coloured.size(); ++i) {
    entries.emplace_back(binding_colours[i], legend_name(frame.legend.coloured[i]));
  }
  if (frame.legend.other_bindings) entries.emplace_back(other_binding_colour, "other bindings");
  entries.emplace_back(code_colour, "code (execute flag)");
  entries.emplace_back(data_colour, "data");
  entries.emplace_back(free_colour, "free");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double x = TileRowsLayout::left + static_cast<double>(i % legend_entries_per_line) * 208;
    const double y = axis_y + 52 + 18 * static_cast<double>(i / legend_entries_per_line);
    set_colour(cr, entries[i].first);
    cairo_rectangle(cr, x, y, 12, 12);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, x + 0.5, y + 0.5, 11, 11);  // so that free's pale swatch shows on white
    cairo_stroke(cr);
    draw_text(cr, x + 16, y + 10, entries[i].second);
  }
}

MemoryMapLegend memory_map_legend(const PackageMemory& use) {
  MemoryMapLegend legend;
  for (const BindingMemory& b : use.bindings) {
    if (b.bytes == 0) break;  // ranked: the rest have none either
    if (legend.coloured.size() == binding_colours.size()) {
      legend.other_bindings = true;
      break;
    }
    legend.coloured.push_back({.kind = zp::name(b.kind), .name = std::string(b.name), .bytes = b.bytes});
  }
  return legend;
}

}  // namespace

void draw_memory_map(const std::string& name, const zp::ApplicationView& package, const TileMemoryLayout& contents,
                     const PackageMemory& use, PictureFormat format, Output& out) {
  const auto tiles = package.tiles();
  std::vector<std::pair<std::uint32_t, std::size_t>> by_number;  // tile number, place in the package
  for (std::size_t i = 0; i < tiles.size(); ++i) by_number.emplace_back(tiles[i].physical_tile, i);
  std::sort(by_number.begin(), by_number.end());

  Frame frame{.title = fmt::format("{}: {}", zp::escape_controls(name), used_text(use)),
              .legend = memory_map_legend(use),
              .has_tiles = !by_number.empty()};
  const TileRowsLayout layout = memory_map_layout(by_number.size(), frame.legend.entries());
  CellColours cells(layout.rows, layout.columns);
  frame.row_tiles.resize(layout.rows);
  RowBytes row_bytes(static_cast<std::size_t>(layout.columns));
  std::vector<zp::MemoryPiece> pieces;
  for (std::size_t row = 0; row < layout.rows && frame.has_tiles; ++row) {
    std::fill(row_bytes.begin(), row_bytes.end(), std::array<double, categories>{});
    const std::size_t first = row * layout.tiles_per_row;
    frame.row_tiles[row] = by_number[first].first;
    for (std::size_t rank = first; rank < std::min(first + layout.tiles_per_row, by_number.size()); ++rank) {
      contents.pieces(tiles[by_number[rank].second], pieces);
      add_tile(pieces, row_bytes);
    }
    for (std::size_t column = 0; column < row_bytes.size(); ++column) {
      const auto& bytes = row_bytes[column];
      const auto most = std::max_element(bytes.begin(), bytes.end());
      cells.at(row, column) = *most > 0 ? colour_of(static_cast<std::size_t>(most - bytes.begin())) : free_colour;
    }
  }
  write_picture(out, format, layout.width(), layout.height(), [&](cairo_t* cr) { draw(cr, layout, cells, frame); });
}

void draw_memory_map(const std::string& name, const zp::ApplicationView& package, PictureFormat format, Output& out) {
  const TileMemoryLayout contents(package);
  draw_memory_map(name, package, contents, zp::package_memory(package, contents), format, out);
}

}  // namespace zebpkg
