// PNG files of cairo's image surfaces, at settings that suit pictures of
// many small cells: cairo's own writer tries every row filter at zlib's
// default level, which a picture whose cells change colour from one pixel to
// the next (a heatmap of a long run) makes the slowest part of drawing it.
// Here every row takes the Sub filter, and the image's one zlib stream is
// compressed in bands of rows side by side, each band primed with the end of
// the one before, so that deflate still finds matches across bands (a file
// about 1% larger than one stream's, for the flush that ends each band).
// The bands do not depend on the threads: every thread count writes the same
// bytes.
#pragma once

#include <cairo.h>

namespace zebpkg {

// Writes `surface` (CAIRO_FORMAT_RGB24, finished drawing) as a PNG through
// `write` (return an error to stop), which gets `closure`, compressing on up
// to `threads` threads (0: the cores this process may run on). Returns false
// when writing stopped, compression failed or memory ran out; nothing is
// thrown.
[[nodiscard]] bool write_png(cairo_surface_t* surface, cairo_write_func_t write, void* closure, unsigned threads);

}  // namespace zebpkg
