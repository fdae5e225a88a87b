// Pictures zebpkg drew, read back with cairo: a PNG file, and one pixel's colour.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <initializer_list>

#include "draw/picture.hpp"
#include "draw/tile_rows.hpp"

namespace zeb::test {

using PngSurface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

inline PngSurface read_png(const std::string& path) {
  return PngSurface(cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy);
}

inline zebpkg::Rgb pixel(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const auto word = *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(image) + x * 4);
  return zebpkg::Rgb{static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                     static_cast<std::uint8_t>(word)};
}

// A cell of a picture of tile rows and the colour it must have.
struct KnownCell {
  std::size_t row;
  int column;
  zebpkg::Rgb colour;
};

// The picture has the layout's size, and each known cell (read in the
// middle of its row) its colour.
inline void expect_cells(cairo_surface_t* image, const zebpkg::TileRowsLayout& layout,
                         std::initializer_list<KnownCell> cells) {
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), layout.width());
  EXPECT_EQ(cairo_image_surface_get_height(image), layout.height());
  for (const KnownCell& cell : cells) {
    const zebpkg::Rgb seen = pixel(image, layout.cell_x(cell.column), layout.cell_y(cell.row) + layout.row_height / 2);
    EXPECT_TRUE(seen == cell.colour) << "row " << cell.row << ", column " << cell.column << ": " << int(seen.r) << ","
                                     << int(seen.g) << "," << int(seen.b);
  }
}

}  // namespace zeb::test
