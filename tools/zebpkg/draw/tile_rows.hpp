// Where things lie in a picture of tiles: tiles down by number (in rows,
// several tiles to a row beyond max_rows, so that a chip of any size fits a
// screen), something measured across (one column per pixel), and margins for
// the title, tile numbers, the axis and the legend. Shared by the renderers
// and the tests that read their pictures back.
#pragma once

#include <algorithm>
#include <cstddef>

namespace zebpkg {

struct TileRowsLayout {
  static constexpr std::size_t max_rows = 2048;
  static constexpr int left = 90, right = 20, top = 36;

  std::size_t tiles = 0;
  std::size_t tiles_per_row = 1;
  std::size_t rows = 0;
  int columns = 0;  // the plot's width in pixels
  int row_height = 1;
  int bottom = 84;  // the axis and the legend

  [[nodiscard]] int plot_height() const { return static_cast<int>(rows) * row_height; }
  [[nodiscard]] int width() const { return left + columns + right; }
  [[nodiscard]] int height() const { return top + plot_height() + bottom; }
  // The picture's top-left pixel of a cell.
  [[nodiscard]] int cell_x(int column) const { return left + column; }
  [[nodiscard]] int cell_y(std::size_t row) const { return top + static_cast<int>(row) * row_height; }
  // The row of the tile ranked `rank` by number among those shown.
  [[nodiscard]] std::size_t row_of(std::size_t rank) const { return rank / tiles_per_row; }
};

[[nodiscard]] inline TileRowsLayout tile_rows_layout(std::size_t tiles, int columns, int bottom = 84) {
  TileRowsLayout layout;
  layout.tiles = tiles;
  layout.columns = columns;
  layout.bottom = bottom;
  layout.tiles_per_row = std::max<std::size_t>(1, (tiles + TileRowsLayout::max_rows - 1) / TileRowsLayout::max_rows);
  layout.rows = (tiles + layout.tiles_per_row - 1) / layout.tiles_per_row;
  layout.row_height = layout.rows <= 32 ? 16 : layout.rows <= 128 ? 6 : layout.rows <= 512 ? 2 : 1;
  return layout;
}

}  // namespace zebpkg
