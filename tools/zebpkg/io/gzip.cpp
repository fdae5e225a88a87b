#include "io/gzip.hpp"

#include "io/failure.hpp"
#include "io/output.hpp"

#include <array>

#include <zlib.h>

namespace zebpkg {

struct GzipOutput::Stream {
  z_stream z{};
  std::array<unsigned char, 64 * 1024> buffer{};
};

GzipOutput::GzipOutput(Output& out, int level) : out_(out), stream_(std::make_unique<Stream>()) {
  // 15 bits of window, +16 for the gzip header and trailer.
  if (deflateInit2(&stream_->z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fail(out_.name(), "cannot start gzip compression");
  }
}

GzipOutput::~GzipOutput() { deflateEnd(&stream_->z); }

void GzipOutput::write(std::string_view bytes) {
  constexpr std::size_t piece = std::size_t{1} << 30;  // zlib counts input in 32 bits
  while (!bytes.empty()) {
    const std::string_view now = bytes.substr(0, piece);
    auto& z = stream_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(now.data()));
    z.avail_in = static_cast<uInt>(now.size());
    run(Z_NO_FLUSH);
    bytes.remove_prefix(now.size());
  }
}

void GzipOutput::finish() { run(Z_FINISH); }

void GzipOutput::run(int flush) {
  auto& z = stream_->z;
  for (;;) {
    z.next_out = stream_->buffer.data();
    z.avail_out = static_cast<uInt>(stream_->buffer.size());
    const int status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) fail(out_.name(), "gzip compression failed");
    const std::size_t produced = stream_->buffer.size() - z.avail_out;
    out_.write(std::string_view(reinterpret_cast<const char*>(stream_->buffer.data()), produced));
    if (flush == Z_FINISH ? status == Z_STREAM_END : z.avail_out != 0) return;
  }
}

}  // namespace zebpkg
