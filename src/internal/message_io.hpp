// Framing and message I/O shared by the package and profile report codecs:
// the segment table checked in 64 bits before anything is allocated, bytes
// read as they arrive, and every message-layer failure turned into a Result.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include <zeb/package/error.hpp>
#include <zeb/package/capnp.hpp>

#include <zeb/package/input_file.hpp>

#include "internal/descriptor_buffer.hpp"
#include "internal/out_of_memory.hpp"

namespace zeb::package::internal {

using package::capnp_error;

[[nodiscard]] PackageError stream_error(const std::exception& e);
[[nodiscard]] PackageError stream_error();

// Runs `body` and turns a message-layer exception (or an allocation failure)
// into a PackageError: nothing is thrown past the public API. Anything else
// that escapes (a caller's stream or stream buffer that throws) is a failing
// stream, reported as the message layer reports one.
template <class Body>
auto catching_capnp(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (kj::Exception& e) {
    return std::unexpected(capnp_error(std::move(e)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  } catch (const std::exception& e) {
    return std::unexpected(stream_error(e));
  } catch (...) {
    return std::unexpected(stream_error());
  }
}

// Turns a caller's stream exceptions off for the lifetime of the guard, so
// that a failing stream reads as a short read or a failed write, and puts
// them back afterwards without throwing (the stream's state stays as the
// operation left it).
class StreamExceptionsOff {
 public:
  explicit StreamExceptionsOff(std::ios& stream) : stream_(stream), saved_(stream.exceptions()) {
    stream_.exceptions(std::ios::goodbit);
  }
  ~StreamExceptionsOff() {
    try {
      stream_.exceptions(saved_);  // sets the mask, then throws if the state matches it
    } catch (const std::ios_base::failure&) {
    }
  }
  StreamExceptionsOff(const StreamExceptionsOff&) = delete;
  StreamExceptionsOff& operator=(const StreamExceptionsOff&) = delete;

 private:
  std::ios& stream_;
  std::ios::iostate saved_;
};

// A whole framed message in 8-byte aligned words: segment table, then segments.
class MessageWords {
 public:
  // Borrows `words`, which must outlive this object.
  static MessageWords borrow(std::span<const capnp::word> words) { return MessageWords(words, nullptr); }
  static MessageWords own(std::unique_ptr<capnp::word[]> storage, std::size_t count) {
    std::span<const capnp::word> words(storage.get(), count);
    return MessageWords(words, std::move(storage));
  }
  [[nodiscard]] std::span<const capnp::word> words() const { return words_; }

 private:
  MessageWords(std::span<const capnp::word> words, std::unique_ptr<capnp::word[]> storage)
      : words_(words), storage_(std::move(storage)) {}
  std::span<const capnp::word> words_;
  std::unique_ptr<capnp::word[]> storage_;
};

// How far the framing at the start of `bytes` reaches, without reading the
// message: whether its segment table lies within the bytes, and if so the
// table's size and the whole message's words (which may exceed the bytes).
struct FrameExtent {
  bool table_fits = false;
  std::uint64_t segment_count = 0;
  std::uint64_t table_words = 0;
  std::uint64_t message_words = 0;
};
[[nodiscard]] FrameExtent frame_extent(std::span<const std::uint8_t> bytes);

// The framed message at the start of `bytes`, checked against its segment
// table; copied only when `bytes` is not 8-byte aligned.
[[nodiscard]] Result<MessageWords> frame_message(std::span<const std::uint8_t> bytes);
// Exactly one framed message from `in`, which is left right after it.
[[nodiscard]] Result<MessageWords> frame_message(std::istream& in);

// Reader options for one message: capnp_reader_options() with the traversal
// allowance for a message of `message_words` words.
[[nodiscard]] capnp::ReaderOptions bounded_reader_options(std::size_t message_words);

// Parses `message` and hands its root to `convert`, which returns a Result.
template <class Root, class Convert>
auto read_root(const MessageWords& message, Convert&& convert)
    -> decltype(convert(std::declval<typename Root::Reader>())) {
  return catching_capnp([&]() -> decltype(convert(std::declval<typename Root::Reader>())) {
    const auto words = message.words();
    capnp::FlatArrayMessageReader reader(kj::ArrayPtr<const capnp::word>(words.data(), words.size()),
                                         bounded_reader_options(words.size()));
    return convert(reader.getRoot<Root>());
  });
}

// Runs `check` on the root of a framed message under a read's traversal
// allowance; message-layer faults are thrown.
template <class Root, class Check>
auto check_root(kj::ArrayPtr<const capnp::word> words, Check&& check) {
  capnp::FlatArrayMessageReader reader(words, bounded_reader_options(words.size()));
  return check(reader.getRoot<Root>());
}

// Asks the kernel to back the 2 MiB-aligned interior of a large, still
// untouched buffer with transparent huge pages: first writes into fresh
// memory then fault once per 2 MiB instead of once per 4 KiB. Advice only;
// where the kernel declines, nothing changes.
void advise_huge_pages(void* buffer, std::size_t bytes);

// The message layer's heap builder, with the same segment sizes (so the same
// bytes), whose large segments are advised to use huge pages.
class MessageBuilder final : public capnp::MallocMessageBuilder {
 public:
  kj::ArrayPtr<capnp::word> allocateSegment(capnp::uint minimum_size) override {
    auto segment = capnp::MallocMessageBuilder::allocateSegment(minimum_size);
    advise_huge_pages(segment.begin(), segment.size() * sizeof(capnp::word));
    return segment;
  }
};

// Emits `message` in the standard stream framing.
[[nodiscard]] Result<void> write_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& out);
[[nodiscard]] Result<void> write_message(capnp::MessageBuilder& message, std::ostream& out);
[[nodiscard]] Result<void> write_message(capnp::MessageBuilder& message, const std::filesystem::path& path);

// Reads a file with `read_bytes` when it maps, else (a pipe, a device) with
// `read_stream` over the one descriptor opened: a FIFO is never opened twice.
template <class ReadBytes, class ReadStream>
auto read_file_with(const std::filesystem::path& path, ReadBytes&& read_bytes, ReadStream&& read_stream)
    -> decltype(read_bytes(std::span<const std::uint8_t>{})) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->is_mapped()) {
    auto result = read_bytes(file->bytes());
    // What was read from a file that changed meanwhile is no one message.
    if (auto unchanged = file->unchanged(); !unchanged) return std::unexpected(std::move(unchanged.error()));
    return result;
  }
  std::istream in(&file->stream());
  auto result = read_stream(in);
  if (!result && file->read_error() != 0) return std::unexpected(io_error(file->read_error(), path));
  return result;
}

}  // namespace zeb::package::internal
