#include "io/gzip.hpp"

#include "io/failure.hpp"
#include "io/output.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace zebpkg {
namespace {

// 15 bits of window, +16 for the gzip header and trailer.
constexpr int gzip_window_bits = 15 + 16;

// `input` as one whole gzip member into `out` (its buffer reused), by
// libdeflate, which compresses a whole buffer at once faster than zlib's
// streams (zlib stays for the one stream of a single thread); false when
// it fails.
bool compress_member(libdeflate_compressor* compressor, std::string_view input, std::string& out) {
  if (compressor == nullptr) return false;
  std::size_t written = 0;
  // (bytes past those it writes are never read: no need to clear them first)
  out.resize_and_overwrite(libdeflate_gzip_compress_bound(compressor, input.size()),
                           [&](char* buffer, std::size_t size) {
                             written = libdeflate_gzip_compress(compressor, input.data(), input.size(), buffer, size);
                             return written;
                           });
  return written != 0;
}

// A compressor of `level` for one thread's members, freed with it.
struct MemberCompressor {
  explicit MemberCompressor(int level) : compressor(libdeflate_alloc_compressor(level)) {}
  ~MemberCompressor() { libdeflate_free_compressor(compressor); }
  MemberCompressor(const MemberCompressor&) = delete;
  MemberCompressor& operator=(const MemberCompressor&) = delete;
  libdeflate_compressor* compressor;
};

}  // namespace

struct GzipOutput::Stream {
  z_stream z{};
  std::array<unsigned char, 64 * 1024> buffer{};
};

// Pieces of the input compressed by worker threads, written in order.
struct GzipOutput::Members {
  static constexpr std::size_t piece_bytes = std::size_t{4} << 20;

  struct Piece {
    std::string input = {};
    std::string output = {};
    bool taken = false, done = false, compressed = false;
  };
  int level = 6;
  std::string filling = {};  // the next piece's input
  std::mutex mutex = {};
  std::condition_variable changed = {};
  std::deque<Piece> pieces = {};        // in the stream's order; written ones are popped
  std::vector<std::string> spare = {};  // buffers of written pieces, for the next ones (fresh pages cost faults)
  std::size_t submitted = 0;
  bool stopping = false;
  std::vector<std::thread> workers = {};

  // A buffer to fill, empty, with a written piece's capacity where there is one.
  std::string take_spare() {
    if (spare.empty()) return {};
    std::string buffer = std::move(spare.back());
    spare.pop_back();
    buffer.clear();
    return buffer;
  }

  void work() {
    const MemberCompressor member(level);
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] {
        return stopping || std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.taken; });
      });
      if (stopping) return;
      Piece& piece = *std::find_if(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.taken; });
      piece.taken = true;  // deque elements stay put while others are added or the front popped
      std::string output = take_spare();
      lock.unlock();
      const bool compressed = compress_member(member.compressor, piece.input, output);
      lock.lock();
      piece.output = std::move(output);
      piece.compressed = compressed;
      spare.push_back(std::move(piece.input));
      piece.done = true;
      changed.notify_all();
    }
  }

  // Hands `filling` to the workers; then writes every piece done at the
  // front, waiting for the front while more than `in_flight` are queued.
  void submit(Output& out, std::size_t in_flight) {
    std::unique_lock lock(mutex);
    if (!filling.empty()) {
      pieces.push_back(Piece{.input = std::move(filling)});
      filling = take_spare();
      ++submitted;
      changed.notify_all();
    }
    for (;;) {
      if (pieces.empty()) return;
      if (!pieces.front().done) {
        if (pieces.size() <= in_flight) return;
        changed.wait(lock, [&] { return pieces.front().done; });
      }
      Piece front = std::move(pieces.front());
      pieces.pop_front();
      lock.unlock();
      if (!front.compressed) fail(out.name(), "gzip compression failed");
      out.write(front.output);
      lock.lock();
      spare.push_back(std::move(front.output));
    }
  }

  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  }
};

GzipOutput::GzipOutput(Output& out, int level, unsigned threads) : out_(out) {
  threads = std::min(threads, std::max(1U, std::thread::hardware_concurrency()));
  if (threads > 1) {
    members_ = std::make_unique<Members>();
    members_->level = level;
    for (unsigned i = 0; i < threads; ++i) {
      try {
        members_->workers.emplace_back([members = members_.get()] { members->work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, or none to be had
      }
    }
    if (!members_->workers.empty()) return;
    members_.reset();
  }
  stream_ = std::make_unique<Stream>();
  if (deflateInit2(&stream_->z, level, Z_DEFLATED, gzip_window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fail(out_.name(), "cannot start gzip compression");
  }
}

GzipOutput::~GzipOutput() {
  if (members_) members_->stop();
  if (stream_) deflateEnd(&stream_->z);
}

void GzipOutput::write(std::string_view bytes) {
  if (members_) {
    while (!bytes.empty()) {
      const std::size_t room = Members::piece_bytes - members_->filling.size();
      members_->filling.append(bytes.substr(0, room));
      bytes.remove_prefix(std::min(room, bytes.size()));
      if (members_->filling.size() == Members::piece_bytes) members_->submit(out_, 2 * members_->workers.size());
    }
    return;
  }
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

void GzipOutput::finish() {
  if (!members_) {
    run(Z_FINISH);
    return;
  }
  // An empty stream is still one (empty) member.
  if (members_->filling.empty() && members_->submitted == 0) {
    const MemberCompressor member(members_->level);
    std::string empty;
    if (!compress_member(member.compressor, {}, empty)) fail(out_.name(), "gzip compression failed");
    out_.write(empty);
  }
  members_->submit(out_, 0);
  members_->stop();
}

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
