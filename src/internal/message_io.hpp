// Framing and message I/O shared by the package and profile report codecs:
// the segment table checked in 64 bits before anything is allocated, bytes
// read as they arrive, and every message-layer failure turned into a Result.
#pragma once

#include <cstdint>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include <zeb/package/error.hpp>
#include <zeb/package/package_io.hpp>

namespace zeb::package::internal {

[[nodiscard]] PackageError capnp_error(kj::Exception exception);
[[nodiscard]] PackageError out_of_memory();

// Runs `body` and turns a message-layer exception (or an allocation failure)
// into a PackageError: nothing is thrown past the public API.
template <class Body>
auto catching_capnp(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (kj::Exception& e) {
    return std::unexpected(capnp_error(std::move(e)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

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

// A readable regular file mapped into memory, or the error of opening it.
class MappedFile {
 public:
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  // Maps `path`; a file that is not regular (a pipe, a device) is not mapped
  // and is_mapped() is false, so the caller reads it as a stream.
  [[nodiscard]] static Result<MappedFile> open(const std::filesystem::path& path);
  [[nodiscard]] bool is_mapped() const { return mapped_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// Reads a file with `read_bytes` when it maps, else with `read_stream`.
template <class ReadBytes, class ReadStream>
auto read_file_with(const std::filesystem::path& path, ReadBytes&& read_bytes, ReadStream&& read_stream)
    -> decltype(read_bytes(std::span<const std::uint8_t>{})) {
  auto file = MappedFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->is_mapped()) return read_bytes(file->bytes());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(PackageError{PackageError::Io{std::error_code(errno, std::generic_category())}});
  return read_stream(in);
}

}  // namespace zeb::package::internal
