#include "internal/message_io.hpp"
#include "internal/empty_input.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <kj/io.h>

#include <zeb/package/format.hpp>
#include <zeb/package/identify.hpp>

#include <zeb/package/output_file.hpp>

namespace zeb::package::internal {
namespace {

constexpr std::size_t word_bytes = sizeof(capnp::word);

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

PackageError framing_error(const char* description) {
  return capnp_error(kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str(description)));
}

// A message cut short inside its segment table, or no byte at all.
PackageError table_error(bool nothing_arrived) {
  return nothing_arrived ? empty_input() : framing_error("message ends prematurely in segment table");
}

// The segment table's first word: how many segments, hence how long the table is.
struct TableHead {
  std::uint64_t segment_count = 0;
  std::uint64_t table_words = 0;
};

TableHead parse_table_head(const std::uint8_t* first_word) {
  const std::uint64_t count = std::uint64_t{load_le32(first_word)} + 1;  // cannot wrap in 64 bits
  // (count + 1) 32-bit entries, padded to a whole word.
  return TableHead{count, (count + 1 + 1) / 2};
}

// The one bound on the segment count: the table must fit in the bytes that
// the input holds or that actually arrive. Any count is valid (writers that
// open a segment per allocation produce thousands), and since every segment
// costs at least four bytes of table, the work and memory spent on segments
// stay linear in the input. A table announcing more than the input holds is
// refused before anything is allocated for it.
bool table_fits(const TableHead& head, std::uint64_t available_words) { return head.table_words <= available_words; }

// Total words of the message (table included) from a complete table.
std::uint64_t message_words(const TableHead& head, const std::uint8_t* table) {
  std::uint64_t total = head.table_words;
  for (std::uint64_t i = 0; i < head.segment_count; ++i) total += load_le32(table + 4 * (i + 1));
  return total;  // below 2^32 segments of under 2^32 words each, plus the table: under 2^64
}

// Fills `dest` from `in`; false when the stream ends first.
bool read_exactly(std::istream& in, void* dest, std::size_t bytes) {
  in.read(static_cast<char*>(dest), static_cast<std::streamsize>(bytes));
  return static_cast<std::size_t>(in.gcount()) == bytes;
}

// Bytes left in `in`, when the stream can tell without being disturbed.
std::optional<std::uint64_t> remaining_bytes(std::istream& in) {
  // A caller's stream buffer may throw anything from its seeks: whatever it
  // throws means "not seekable", and the stream is put back where it was.
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return std::nullopt;
  std::streampos here(-1);
  try {
    here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
  } catch (...) {
    return std::nullopt;
  }
  if (here == std::streampos(-1)) return std::nullopt;
  std::streampos end(-1);
  try {
    end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
  } catch (...) {
    end = std::streampos(-1);
  }
  try {
    if (buffer->pubseekpos(here, std::ios::in) != here) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  if (end == std::streampos(-1) || end < here) return std::nullopt;
  return static_cast<std::uint64_t>(end - here);
}

// A buffer of words filled from a stream, grown geometrically as bytes
// arrive, so that memory follows what the stream delivers rather than what a
// table announces. A stream that can tell its length gets its size at once.
class ArrivingWords {
 public:
  // `length_known`: the caller has checked every target against the
  // stream's length, so each can be allocated at once.
  ArrivingWords(std::istream& in, bool length_known) : in_(in), length_known_(length_known) {}

  // Reads until `target` words are held; false when the stream ends first.
  bool fill_to(std::size_t target) {
    constexpr std::size_t initial_words = std::size_t{1} << 16;  // 512 KiB
    while (filled_ < target) {
      if (filled_ == capacity_) {
        const std::size_t grown = length_known_ ? target : std::min(target, std::max(initial_words, capacity_ * 2));
        auto larger = std::make_unique_for_overwrite<capnp::word[]>(grown);
        if (filled_ != 0) std::memcpy(larger.get(), storage_.get(), filled_ * word_bytes);
        storage_ = std::move(larger);
        capacity_ = grown;
      }
      const std::size_t chunk = std::min(target, capacity_) - filled_;
      if (!read_exactly(in_, storage_.get() + filled_, chunk * word_bytes)) {
        nothing_arrived_ = filled_ == 0 && in_.gcount() == 0;
        return false;
      }
      filled_ += chunk;
    }
    return true;
  }
  // After a fill that failed: whether the stream had no byte at all.
  [[nodiscard]] bool nothing_arrived() const { return nothing_arrived_; }
  [[nodiscard]] const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(storage_.get()); }
  MessageWords take() && { return MessageWords::own(std::move(storage_), filled_); }

 private:
  std::istream& in_;
  bool length_known_;
  std::unique_ptr<capnp::word[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;
  bool nothing_arrived_ = false;
};

// Sink that appends to a vector reserved to the message's exact size.
class AppendStream final : public kj::OutputStream {
 public:
  explicit AppendStream(std::vector<std::uint8_t>& out) : out_(out) {}
  void write(const void* buffer, size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    out_.insert(out_.end(), bytes, bytes + size);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Sink over a std::ostream; a stream that fails is a message-layer failure.
class OstreamSink final : public kj::OutputStream {
 public:
  explicit OstreamSink(std::ostream& out) : out_(out) {}
  void write(const void* buffer, size_t size) override {
    out_.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    KJ_REQUIRE(!out_.fail(), "output stream failed while writing the message");
  }

 private:
  std::ostream& out_;
};

}  // namespace

PackageError empty_input() { return framing_error(describe(ContentKind::Empty)); }

bool is_empty_input(const PackageError::Capnp& error) { return error.description() == describe(ContentKind::Empty); }

void advise_huge_pages(void* buffer, std::size_t bytes) {
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  if (bytes < 2 * huge_page) return;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + bytes) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

PackageError out_of_memory() noexcept {
  return PackageError{PackageError::Io{std::error_code(ENOMEM, std::generic_category()), {}}};
}

PackageError stream_error(const std::exception& e) {
  return capnp_error(
      kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str("stream failed: ", e.what())));
}

PackageError stream_error() {
  return capnp_error(kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__,
                                   kj::str("stream failed: it threw an object that is not an exception")));
}

capnp::ReaderOptions bounded_reader_options(std::size_t message_words) {
  capnp::ReaderOptions options = capnp_reader_options();
  const std::uint64_t allowance =
      std::uint64_t{message_words} * format::traversal_allowance_factor + format::traversal_allowance_floor_words;
  options.traversalLimitInWords = std::min<std::uint64_t>(options.traversalLimitInWords, allowance);
  return options;
}

FrameExtent frame_extent(std::span<const std::uint8_t> bytes) {
  const std::uint64_t available = bytes.size() / word_bytes;
  if (available == 0) return {};
  const TableHead head = parse_table_head(bytes.data());
  if (!table_fits(head, available)) return {};
  return FrameExtent{.table_fits = true,
                     .segment_count = head.segment_count,
                     .table_words = head.table_words,
                     .message_words = message_words(head, bytes.data())};
}

Result<MessageWords> frame_message(std::span<const std::uint8_t> bytes) {
  const FrameExtent extent = frame_extent(bytes);
  if (!extent.table_fits) return std::unexpected(table_error(bytes.empty()));
  const std::uint64_t total = extent.message_words;
  if (bytes.size() / word_bytes < total) return std::unexpected(framing_error("message ends prematurely"));

  const std::size_t count = static_cast<std::size_t>(total);
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(capnp::word) == 0) {
    return MessageWords::borrow({reinterpret_cast<const capnp::word*>(bytes.data()), count});
  }
  return catching_capnp([&]() -> Result<MessageWords> {
    auto storage = std::make_unique_for_overwrite<capnp::word[]>(count);
    std::memcpy(storage.get(), bytes.data(), count * word_bytes);
    return MessageWords::own(std::move(storage), count);
  });
}

Result<MessageWords> frame_message(std::istream& in) {
  return catching_capnp([&]() -> Result<MessageWords> {
    const StreamExceptionsOff quiet(in);
    const auto remaining = remaining_bytes(in);
    // Words the stream holds, when it can tell; otherwise its end is found by reading.
    const std::uint64_t available = remaining ? *remaining / word_bytes : std::numeric_limits<std::uint64_t>::max();
    ArrivingWords words(in, remaining.has_value());
    if (!words.fill_to(1)) return std::unexpected(table_error(words.nothing_arrived()));
    const TableHead head = parse_table_head(words.bytes());
    if (!table_fits(head, available) || !words.fill_to(static_cast<std::size_t>(head.table_words))) {
      return std::unexpected(framing_error("message ends prematurely in segment table"));
    }
    const std::uint64_t total = message_words(head, words.bytes());
    if (available < total) return std::unexpected(framing_error("message ends prematurely"));
    if (total > std::numeric_limits<std::size_t>::max() / word_bytes) return std::unexpected(out_of_memory());
    if (!words.fill_to(static_cast<std::size_t>(total)))
      return std::unexpected(framing_error("message ends prematurely"));
    return std::move(words).take();
  });
}

Result<void> write_message(capnp::MessageBuilder& message, std::vector<std::uint8_t>& out) {
  return catching_capnp([&]() -> Result<void> {
    const std::size_t bytes = capnp::computeSerializedSizeInWords(message) * word_bytes;
    if (out.capacity() - out.size() < bytes) {
      out.reserve(out.size() + bytes);
      advise_huge_pages(out.data() + out.size(), out.capacity() - out.size());
    }
    AppendStream sink(out);
    capnp::writeMessage(sink, message);
    return {};
  });
}

Result<void> write_message(capnp::MessageBuilder& message, std::ostream& out) {
  return catching_capnp([&]() -> Result<void> {
    const StreamExceptionsOff quiet(out);
    OstreamSink sink(out);
    capnp::writeMessage(sink, message);
    return {};
  });
}

namespace {

// Sink over an output file that keeps the file's own error (an Io error with
// its errno and path), so that a full disk is reported as one.
class FileSink final : public kj::OutputStream {
 public:
  explicit FileSink(OutputFile& file) : file_(file) {}
  void write(const void* buffer, size_t size) override {
    if (error_) return;
    auto written = file_.write({static_cast<const std::uint8_t*>(buffer), size});
    if (!written) {
      error_ = std::move(written.error());
      KJ_FAIL_REQUIRE("output file failed while writing the message");
    }
  }
  std::optional<PackageError>& error() { return error_; }

 private:
  OutputFile& file_;
  std::optional<PackageError> error_;
};

}  // namespace

Result<void> write_message(capnp::MessageBuilder& message, const std::filesystem::path& path) {
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  FileSink sink(*file);
  auto written = catching_capnp([&]() -> Result<void> {
    capnp::writeMessage(sink, message);
    return {};
  });
  if (sink.error()) return std::unexpected(std::move(*sink.error()));
  if (!written) return written;
  return file->commit();
}

}  // namespace zeb::package::internal
