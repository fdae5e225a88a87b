#include "draw/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <zeb/profile/share_out.hpp>
#include <zeb/profile/threads.hpp>

namespace zebpkg {
namespace {

// A level as fast as zlib's fastest on such pictures, with smaller files (a
// heatmap of 1,472 tiles over a long run: 0.36 MB, where level 1 writes
// 0.62 MB).
constexpr int compression_level = 3;
// Rows are compressed in bands of about this many bytes: enough for deflate
// to find its matches, small enough to share a picture between threads.
constexpr std::size_t band_bytes = std::size_t{256} << 10;
// Deflate's window: what a band is primed with of the one before.
constexpr std::size_t window_bytes = std::size_t{32} << 10;
constexpr unsigned char sub_filter = 1;

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<unsigned char>(value >> shift));
}

// One PNG chunk: its length, type, data and the CRC of type and data.
std::vector<unsigned char> chunk(std::string_view type, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out;
  out.reserve(data.size() + 12);
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));  // a null buffer would restart it
  put_u32(out, static_cast<std::uint32_t>(crc));
  return out;
}

// The rows [first, end) as the PNG stream holds them: a filter byte, then R,
// G, B of each pixel, each less the same byte of the pixel to its left.
// cairo's RGB24 is a native-endian 0x00RRGGBB word.
void filter_rows(const unsigned char* pixels, int stride, std::size_t width, std::size_t first, std::size_t end,
                 unsigned char* out) {
  const std::size_t row_bytes = 1 + 3 * width;
  for (std::size_t y = first; y < end; ++y) {
    const auto* pixel = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    unsigned char* line = out + y * row_bytes;
    line[0] = sub_filter;
    std::array<unsigned char, 3> left{};
    for (std::size_t x = 0; x < width; ++x) {
      const std::array<unsigned char, 3> rgb{static_cast<unsigned char>(pixel[x] >> 16),
                                             static_cast<unsigned char>(pixel[x] >> 8),
                                             static_cast<unsigned char>(pixel[x])};
      for (std::size_t i = 0; i < 3; ++i) line[1 + 3 * x + i] = static_cast<unsigned char>(rgb[i] - left[i]);
      left = rgb;
    }
  }
}

// A raw deflate stream for one thread's bands.
struct Deflater {
  z_stream z{};
  bool ready = deflateInit2(&z, compression_level, Z_DEFLATED, -15, 8, Z_FILTERED) == Z_OK;
  Deflater() = default;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

struct Band {
  std::size_t begin = 0, end = 0;  // in the filtered rows
  std::vector<unsigned char> deflated = {};
  uLong adler = 1;
  bool done = false;
};

// The band's bytes as deflate blocks that carry on the stream of the bands
// before it: primed with their last window, and ended on a byte boundary
// (the last band ends the stream).
bool deflate_band(Deflater& deflater, const std::vector<unsigned char>& filtered, Band& band, bool last) {
  z_stream& z = deflater.z;
  if (!deflater.ready || deflateReset(&z) != Z_OK) return false;
  if (band.begin != 0) {
    const std::size_t primed = std::min(window_bytes, band.begin);
    if (deflateSetDictionary(&z, filtered.data() + band.begin - primed, static_cast<uInt>(primed)) != Z_OK)
      return false;
  }
  const std::size_t size = band.end - band.begin;
  band.deflated.resize(deflateBound(&z, static_cast<uLong>(size)) + 64);
  z.next_in = const_cast<Bytef*>(filtered.data() + band.begin);
  z.avail_in = static_cast<uInt>(size);
  std::size_t written = 0;
  for (;;) {
    z.next_out = band.deflated.data() + written;
    z.avail_out = static_cast<uInt>(band.deflated.size() - written);
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    written = band.deflated.size() - z.avail_out;
    if (last ? status == Z_STREAM_END : status == Z_OK && z.avail_out != 0) break;
    if (status != Z_OK) return false;
    band.deflated.resize(band.deflated.size() * 2);  // room ran out: more, and go on
  }
  band.deflated.resize(written);
  band.adler = adler32(1, filtered.data() + band.begin, static_cast<uInt>(size));
  band.done = true;
  return true;
}

// zlib's two header bytes: deflate with a 32 KiB window, at a "fast" level.
std::vector<unsigned char> zlib_header() {
  constexpr unsigned method_and_window = 0x78, fast_level = 1;
  unsigned flags = fast_level << 6;
  flags += (31 - (method_and_window * 256 + flags) % 31) % 31;  // the check bits; no preset dictionary
  return {static_cast<unsigned char>(method_and_window), static_cast<unsigned char>(flags)};
}

bool write_png_bytes(cairo_surface_t* surface, cairo_write_func_t write, void* closure, unsigned threads) {
  cairo_surface_flush(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  if (pixels == nullptr || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24 || width <= 0 || height <= 0) {
    return false;
  }
  const auto columns = static_cast<std::size_t>(width), rows = static_cast<std::size_t>(height);
  const std::size_t row_bytes = 1 + 3 * columns;
  const std::size_t rows_per_band = std::max<std::size_t>(1, band_bytes / row_bytes);
  const std::size_t band_count = (rows + rows_per_band - 1) / rows_per_band;
  std::vector<unsigned char> filtered(rows * row_bytes);
  std::vector<Band> bands(band_count);
  for (std::size_t b = 0; b < band_count; ++b) {
    bands[b].begin = b * rows_per_band * row_bytes;
    bands[b].end = std::min(rows, (b + 1) * rows_per_band) * row_bytes;
  }
  const unsigned workers = zeb::profile::thread_count(threads);
  zeb::profile::detail::share_out(
      band_count, workers, [] { return 0; },
      [&](int, std::size_t b) {
        filter_rows(pixels, stride, columns, bands[b].begin / row_bytes, bands[b].end / row_bytes, filtered.data());
      });
  zeb::profile::detail::share_out(
      band_count, workers, [] { return std::make_unique<Deflater>(); },
      [&](const std::unique_ptr<Deflater>& deflater, std::size_t b) {
        deflate_band(*deflater, filtered, bands[b], b + 1 == band_count);
      });

  std::vector<unsigned char> header{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> image_header;
  put_u32(image_header, static_cast<std::uint32_t>(width));
  put_u32(image_header, static_cast<std::uint32_t>(height));
  // 8 bits of red, green and blue; deflate; filtered by row; not interlaced.
  image_header.insert(image_header.end(), {8, 2, 0, 0, 0});
  const std::vector<unsigned char> ihdr = chunk("IHDR", image_header);
  header.insert(header.end(), ihdr.begin(), ihdr.end());
  const auto emit = [&](const std::vector<unsigned char>& bytes) {
    return write(closure, bytes.data(), static_cast<unsigned int>(bytes.size())) == CAIRO_STATUS_SUCCESS;
  };
  if (!emit(header)) return false;
  uLong adler = 1;
  for (std::size_t b = 0; b < band_count; ++b) {
    Band& band = bands[b];
    if (!band.done) return false;
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.end - band.begin));
    std::vector<unsigned char> data = b == 0 ? zlib_header() : std::vector<unsigned char>{};
    data.insert(data.end(), band.deflated.begin(), band.deflated.end());
    if (b + 1 == band_count) put_u32(data, static_cast<std::uint32_t>(adler));
    band.deflated = {};
    if (!emit(chunk("IDAT", data))) return false;
  }
  return emit(chunk("IEND", {}));
}

}  // namespace

bool write_png(cairo_surface_t* surface, cairo_write_func_t write, void* closure, unsigned threads) {
  try {
    return write_png_bytes(surface, write, closure, threads);
  } catch (...) {  // memory, or a thread's failure
    return false;
  }
}

}  // namespace zebpkg
