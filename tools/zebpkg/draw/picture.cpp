/*
 * Draws through a caller's function onto a cairo surface and sends the result to an Output as SVG
 * or PNG. Both formats deliver their bytes through the same callback, which stores a failure in
 * the Sink until check can throw it from ordinary C++ code. SVG is written by cairo itself, while
 * PNG is encoded from a finished in-memory image. The remaining helpers paint cells and text and
 * choose axis steps.
 */
#include "draw/picture.hpp"

#include <cairo-svg.h>

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "draw/png_writer.hpp"
#include "io/failure.hpp"
#include "util/walk_threads.hpp"

namespace zebpkg {
namespace {

// cairo's stream callback into an Output; a failure is kept for the caller
// to raise, since nothing may be thrown through cairo.
struct Sink {
  Output* out;
  std::optional<Failure> failure = {};
};

cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  try {
    sink->out->write(std::string_view(reinterpret_cast<const char*>(data), length));
    return CAIRO_STATUS_SUCCESS;
  } catch (const Failure& failure) {
    sink->failure = failure;
  } catch (...) {
    sink->failure = Failure{sink->out->name(), "writing failed"};
  }
  return CAIRO_STATUS_WRITE_ERROR;
}

void check(cairo_status_t status, const Sink& sink) {
  // The stored failure goes first because it names the real cause, where cairo's status would only
  // report a write error.
  if (sink.failure) throw *sink.failure;
  if (status != CAIRO_STATUS_SUCCESS)
    fail(sink.out->name(), fmt::format("drawing failed: {}", cairo_status_to_string(status)));
}

}  // namespace

void write_picture(Output& out, PictureFormat format, int width, int height,
                   const std::function<void(cairo_t*)>& draw) {
  // Declared before the surface so that it outlives it: destroying an unfinished SVG surface can
  // still call the callback.
  Sink sink{&out, std::nullopt};
  const bool svg = format == PictureFormat::Svg;
  Surface surface(svg ? cairo_svg_surface_create_for_stream(write_to_sink, &sink, width, height)
                      : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  check(cairo_surface_status(surface.get()), sink);
  {
    Context cr(cairo_create(surface.get()));
    draw(cr.get());
    check(cairo_status(cr.get()), sink);
  }
  if (svg) {
    // Finishing makes cairo write what it still holds, so the status is only conclusive
    // afterwards.
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()), sink);
  } else {
    const bool written = write_png(surface.get(), write_to_sink, &sink, walk_threads());
    check(written ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR, sink);
  }
}

void paint_cells(cairo_t* cr, const CellColours& cells, double x, double y, int row_height) {
  if (cells.rows() == 0 || cells.columns() == 0) return;
  Surface plot(cairo_image_surface_create(CAIRO_FORMAT_RGB24, cells.columns(), static_cast<int>(cells.rows())));
  // Direct pixel access needs a flush before it and mark_dirty after it, or cairo may miss the
  // change.
  cairo_surface_flush(plot.get());
  unsigned char* pixels = cairo_image_surface_get_data(plot.get());
  const int stride = cairo_image_surface_get_stride(plot.get());
  if (pixels != nullptr) {  // null when cairo could not allocate: its status then fails the picture
    for (std::size_t row = 0; row < cells.rows(); ++row) {
      // The stride counts bytes and may include padding, so it is applied before the cast to
      // 32-bit pixels.
      auto* line = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(row) * stride);
      for (int column = 0; column < cells.columns(); ++column) {
        const Rgb c = cells.at(row, static_cast<std::size_t>(column));
        // {0x12, 0x34, 0x56} becomes 0x123456.
        line[column] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
      }
    }
  }
  cairo_surface_mark_dirty(plot.get());
  cairo_save(cr);
  cairo_translate(cr, x, y);
  // Scaling after translating leaves the origin unscaled: with y 10 and row_height 4, row 3 starts
  // at 22.
  cairo_scale(cr, 1, row_height);
  cairo_set_source_surface(cr, plot.get(), 0, 0);
  // The filter belongs to the source pattern, so it must follow set_source_surface.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, cells.columns(), static_cast<double>(cells.rows()));
  cairo_fill(cr);
  cairo_restore(cr);
}

void draw_text(cairo_t* cr, double x, double y, const std::string& what, double align) {
  cairo_move_to(cr, x - align * text_width(cr, what), y);
  cairo_show_text(cr, what.c_str());
}

double text_width(cairo_t* cr, const std::string& what) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, what.c_str(), &extents);
  return extents.x_advance;
}

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// Takes the first round step not below range / count, both positive: 730 over 5 gives 146, hence
// 200.
double tick_step(double range, int count) {
  const double raw = range / count;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * magnitude >= raw) return m * magnitude;
  }
  return 10 * magnitude;
}

}  // namespace zebpkg
