// Pictures drawn with cairo and written to an Output as PNG or SVG: the
// owners of cairo's objects, a plot of cells (one colour per cell, drawn as
// one image so that it stays crisp at any zoom and small in SVG), text, and
// round axis ticks. The heatmap and the memory map draw through these.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/output.hpp"

namespace zebpkg {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

template <class T, void (*Destroy)(T*)>
struct CairoDeleter {
  void operator()(T* p) const { Destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, CairoDeleter<cairo_t, cairo_destroy>>;

enum class PictureFormat { Png, Svg };

// Draws a picture of `width` x `height` pixels with `draw` and writes it to
// `out` (not committed). A failure of cairo or of the output is a Failure
// naming the output; nothing is thrown through cairo.
void write_picture(Output& out, PictureFormat format, int width, int height, const std::function<void(cairo_t*)>& draw);

// A grid of cells, rows by columns, each one colour.
class CellColours {
 public:
  CellColours(std::size_t rows, int columns)
      : columns_(static_cast<std::size_t>(columns)), colours_(rows * columns_, Rgb{0xff, 0xff, 0xff}) {}
  Rgb& at(std::size_t row, std::size_t column) { return colours_[row * columns_ + column]; }
  [[nodiscard]] Rgb at(std::size_t row, std::size_t column) const { return colours_[row * columns_ + column]; }
  [[nodiscard]] std::size_t rows() const { return columns_ == 0 ? 0 : colours_.size() / columns_; }
  [[nodiscard]] int columns() const { return static_cast<int>(columns_); }

 private:
  std::size_t columns_;
  std::vector<Rgb> colours_;
};

// Paints `cells` with their top-left corner at (x, y), each cell one pixel
// wide and `row_height` pixels high, without smoothing between cells.
void paint_cells(cairo_t* cr, const CellColours& cells, double x, double y, int row_height);

// Text at (x, y) on its baseline: `align` 0 starts there, 0.5 centres it, 1 ends there.
void draw_text(cairo_t* cr, double x, double y, const std::string& what, double align = 0);
// The width that `what` takes in the current font.
[[nodiscard]] double text_width(cairo_t* cr, const std::string& what);
void set_colour(cairo_t* cr, Rgb c);
// A round step for about `count` ticks over `range`: 1, 2 or 5 times a power of ten.
[[nodiscard]] double tick_step(double range, int count);

}  // namespace zebpkg
