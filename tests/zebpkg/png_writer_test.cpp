// zebpkg's PNG writer, read back with cairo: the pixels drawn, whatever the
// size (one band, many, a last band of fewer rows, a band of a few wide rows),
// and the same bytes on every thread count.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "draw/png_writer.hpp"

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A picture of `width` x `height` whose pixels follow no pattern deflate could shorten much.
Surface noisy(int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), &cairo_surface_destroy);
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::uint32_t state = 2463534242U;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Runs of a colour, as cells are, broken now and then.
      row[x] = (x % 7 == 0 || y % 5 == 0) ? (state & 0xFFFFFFU) : (x > 0 ? row[x - 1] : 0x336699U);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct Reading {
  const std::string* bytes;
  std::size_t at = 0;
};

cairo_status_t read_from(void* closure, unsigned char* data, unsigned int length) {
  auto* reading = static_cast<Reading*>(closure);
  if (reading->bytes->size() - reading->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reading->bytes->data() + reading->at, length);
  reading->at += length;
  return CAIRO_STATUS_SUCCESS;
}

bool same_pixels(cairo_surface_t* drawn, cairo_surface_t* read) {
  const int width = cairo_image_surface_get_width(drawn), height = cairo_image_surface_get_height(drawn);
  if (cairo_image_surface_get_width(read) != width || cairo_image_surface_get_height(read) != height) return false;
  cairo_surface_flush(read);
  for (int y = 0; y < height; ++y) {
    const auto* a = reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(drawn) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(drawn));
    const auto* b = reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(read) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(read));
    for (int x = 0; x < width; ++x) {
      if ((a[x] & 0xFFFFFFU) != (b[x] & 0xFFFFFFU)) return false;
    }
  }
  return true;
}

}  // namespace

TEST(PngWriter, WritesThePixelsTheSameOnEveryThreadCount) {
  struct Case {
    int width, height;
  };
  // 1 + 3 x 1000 bytes a row: 87 rows to a band of 256 KiB.
  for (const Case& c : {Case{1, 1}, Case{1000, 87}, Case{1000, 88}, Case{1000, 1000}, Case{32767, 9}, Case{37, 5000}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Surface drawn = noisy(c.width, c.height);
    std::string first;
    for (const unsigned threads : {1U, 2U, 5U}) {
      std::string bytes;
      ASSERT_TRUE(zebpkg::write_png(drawn.get(), append, &bytes, threads));
      if (threads == 1) {
        first = bytes;
        Reading reading{&bytes};
        const Surface read(cairo_image_surface_create_from_png_stream(read_from, &reading), &cairo_surface_destroy);
        ASSERT_EQ(cairo_surface_status(read.get()), CAIRO_STATUS_SUCCESS);
        EXPECT_TRUE(same_pixels(drawn.get(), read.get()));
      } else {
        EXPECT_TRUE(bytes == first) << threads << " threads";
      }
    }
  }
}

TEST(PngWriter, StopsWhereWritingFails) {
  const Surface drawn = noisy(1000, 1000);
  int calls = 0;
  const auto fail_third = [](void* closure, const unsigned char*, unsigned int) {
    return ++*static_cast<int*>(closure) == 3 ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
  };
  EXPECT_FALSE(zebpkg::write_png(drawn.get(), fail_third, &calls, 2));
  EXPECT_EQ(calls, 3);
  // Not an RGB24 image: refused, nothing written.
  const Surface alpha(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4), &cairo_surface_destroy);
  std::string bytes;
  EXPECT_FALSE(zebpkg::write_png(alpha.get(), append, &bytes, 1));
  EXPECT_TRUE(bytes.empty());
}
