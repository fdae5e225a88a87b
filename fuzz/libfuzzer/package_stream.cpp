// The package reader from a stream that delivers its bytes in chunks of
// random sizes (drawn from the input itself, so that a saved input replays
// the same way), seekable or not: it must end as the read from a buffer does
// (the same kind of error, or equal records) and, having read a package,
// leave the stream right after the message.
#include <algorithm>
#include <istream>
#include <random>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include <zeb/package.hpp>

#include "fuzz_target.hpp"

namespace {

namespace zp = zeb::package;

// Hands out its bytes in chunks of 1 to 4096 bytes and cannot seek: a pipe.
class ChunkedBuffer : public std::streambuf {
 public:
  ChunkedBuffer(std::span<const std::uint8_t> bytes, std::uint64_t seed) : bytes_(bytes), random_(seed) {}
  std::size_t consumed() const { return at_ - static_cast<std::size_t>(egptr() - gptr()); }

 protected:
  int_type underflow() override {
    if (at_ == bytes_.size()) return traits_type::eof();
    // Mostly small chunks, which split words, tables and segments.
    const std::size_t most = random_() % 4 == 0 ? 4096 : 16;
    const std::size_t step = std::min<std::size_t>(1 + random_() % most, bytes_.size() - at_);
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes_.data() + at_));
    at_ += step;
    setg(begin, begin, begin + step);
    return traits_type::to_int_type(*begin);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::mt19937_64 random_;
  std::size_t at_ = 0;
};

std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ULL;
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::uint64_t seed = fingerprint(bytes);
  const auto from_buffer = zp::Application::read(bytes);

  zp::Result<zp::Application> from_stream = zp::Application::read(bytes);
  std::size_t consumed = 0;
  if (seed % 3 == 0) {
    std::istringstream seekable(std::string(reinterpret_cast<const char*>(data), size));
    from_stream = zp::Application::read(seekable);
    seekable.clear();
    consumed = static_cast<std::size_t>(std::streamoff(seekable.tellg()));
  } else {
    ChunkedBuffer chunks(bytes, seed);
    std::istream pipe(&chunks);
    from_stream = zp::Application::read(pipe);
    consumed = chunks.consumed();
  }

  if (from_buffer.has_value() != from_stream.has_value()) {
    zeb::fuzz::fail(fmt::format("buffer read {}, stream read {}",
                                from_buffer ? "succeeded" : from_buffer.error().message(),
                                from_stream ? "succeeded" : from_stream.error().message()));
  }
  if (!from_buffer) {
    if (from_buffer.error().value.index() != from_stream.error().value.index()) {
      zeb::fuzz::fail(fmt::format("different errors: buffer {}, stream {}", from_buffer.error().message(),
                                  from_stream.error().message()));
    }
    return 0;
  }
  if (!(*from_buffer == *from_stream)) zeb::fuzz::fail("buffer and stream read different packages");
  const auto message_bytes = zp::identify(bytes).message_bytes;
  if (consumed != message_bytes) {
    zeb::fuzz::fail(
        fmt::format("the stream was left at byte {}, the message ends at byte {}", consumed, message_bytes));
  }
  return 0;
}
