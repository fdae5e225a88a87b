// PNG files of cairo's image surfaces, written with libpng at settings that
// suit pictures of many small cells: cairo's own writer tries every row
// filter at zlib's default level, which a picture whose cells change colour
// from one pixel to the next (a heatmap of a long run) makes the slowest
// part of drawing it. The pixels are the same; the file a little larger.
#pragma once

#include <cairo.h>

#include <string>

namespace zebpkg {

// Writes `surface` (CAIRO_FORMAT_RGB24, finished drawing) as a PNG through
// `write` (return false to stop), which gets `closure`. Returns false when
// writing stopped or libpng failed; nothing is thrown through libpng.
[[nodiscard]] bool write_png(cairo_surface_t* surface, cairo_write_func_t write, void* closure);

}  // namespace zebpkg
