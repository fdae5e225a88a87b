// Pictures zebpkg drew, read back with cairo: a PNG file, and one pixel's colour.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "draw/picture.hpp"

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

}  // namespace zeb::test
