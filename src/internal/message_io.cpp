#include "internal/message_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <kj/io.h>

#include <zeb/package/format.hpp>

namespace zeb::package::internal {
namespace {

constexpr std::size_t word_bytes = sizeof(capnp::word);

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

PackageError framing_error(const char* description) {
  return capnp_error(kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str(description)));
}

PackageError io_error(int code) { return PackageError{PackageError::Io{std::error_code(code, std::generic_category())}}; }

// The segment table's first word: how many segments, hence how long the table is.
struct TableHead {
  std::uint64_t segment_count = 0;
  std::uint64_t table_words = 0;
};

Result<TableHead> parse_table_head(const std::uint8_t* first_word) {
  const std::uint64_t count = std::uint64_t{load_le32(first_word)} + 1;  // cannot wrap in 64 bits
  if (count > format::max_segments) return std::unexpected(framing_error("message has too many segments"));
  // (count + 1) 32-bit entries, padded to a whole word.
  return TableHead{count, (count + 1 + 1) / 2};
}

// Total words of the message (table included) from a complete table.
std::uint64_t message_words(const TableHead& head, const std::uint8_t* table) {
  std::uint64_t total = head.table_words;
  for (std::uint64_t i = 0; i < head.segment_count; ++i) total += load_le32(table + 4 * (i + 1));
  return total;  // at most 512 * (2^32 - 1) + 257: no overflow
}

// Fills `dest` from `in`; false when the stream ends first.
bool read_exactly(std::istream& in, void* dest, std::size_t bytes) {
  in.read(static_cast<char*>(dest), static_cast<std::streamsize>(bytes));
  return static_cast<std::size_t>(in.gcount()) == bytes;
}

// Bytes left in `in`, when the stream can tell without being disturbed.
std::optional<std::uint64_t> remaining_bytes(std::istream& in) {
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return std::nullopt;
  const auto here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
  if (here == std::streampos(-1)) return std::nullopt;
  const auto end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
  buffer->pubseekpos(here, std::ios::in);
  if (end == std::streampos(-1) || end < here) return std::nullopt;
  return static_cast<std::uint64_t>(end - here);
}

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

void advise_huge_pages(void* buffer, std::size_t bytes) {
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  if (bytes < 2 * huge_page) return;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + bytes) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

PackageError capnp_error(kj::Exception exception) { return PackageError{PackageError::Capnp{std::move(exception)}}; }

PackageError out_of_memory() { return io_error(ENOMEM); }

capnp::ReaderOptions bounded_reader_options(std::size_t message_words) {
  capnp::ReaderOptions options = capnp_reader_options();
  const std::uint64_t allowance =
      std::uint64_t{message_words} * format::traversal_allowance_factor + format::traversal_allowance_floor_words;
  options.traversalLimitInWords = std::min<std::uint64_t>(options.traversalLimitInWords, allowance);
  return options;
}

Result<MessageWords> frame_message(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < word_bytes) return std::unexpected(framing_error("message ends prematurely in segment table"));
  auto head = parse_table_head(bytes.data());
  if (!head) return std::unexpected(std::move(head.error()));
  if (bytes.size() / word_bytes < head->table_words) {
    return std::unexpected(framing_error("message ends prematurely in segment table"));
  }
  const std::uint64_t total = message_words(*head, bytes.data());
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
    std::uint8_t first[word_bytes];
    if (!read_exactly(in, first, word_bytes)) {
      return std::unexpected(framing_error("message ends prematurely in segment table"));
    }
    auto head = parse_table_head(first);
    if (!head) return std::unexpected(std::move(head.error()));
    std::vector<std::uint8_t> table(head->table_words * word_bytes);
    std::memcpy(table.data(), first, word_bytes);
    if (!read_exactly(in, table.data() + word_bytes, table.size() - word_bytes)) {
      return std::unexpected(framing_error("message ends prematurely in segment table"));
    }
    const std::uint64_t total = message_words(*head, table.data());
    const std::uint64_t body_bytes = (total - head->table_words) * word_bytes;

    // Memory follows the bytes that arrive, not what the table announces: a
    // stream that can tell its length is checked up front; any other grows
    // its buffer geometrically as data comes in.
    const auto remaining = remaining_bytes(in);
    if (remaining && *remaining < body_bytes) return std::unexpected(framing_error("message ends prematurely"));
    if (total > std::numeric_limits<std::size_t>::max() / word_bytes) return std::unexpected(out_of_memory());
    const std::size_t total_words = static_cast<std::size_t>(total);
    constexpr std::size_t initial_words = std::size_t{1} << 16;  // 512 KiB
    std::size_t capacity = remaining ? total_words : std::min(total_words, std::max(initial_words, table.size() / word_bytes));
    auto storage = std::make_unique_for_overwrite<capnp::word[]>(capacity);
    std::memcpy(storage.get(), table.data(), table.size());
    std::size_t filled = table.size() / word_bytes;
    while (filled < total_words) {
      if (filled == capacity) {
        const std::size_t grown = std::min(total_words, capacity * 2);
        auto larger = std::make_unique_for_overwrite<capnp::word[]>(grown);
        std::memcpy(larger.get(), storage.get(), filled * word_bytes);
        storage = std::move(larger);
        capacity = grown;
      }
      const std::size_t chunk = capacity - filled;
      if (!read_exactly(in, storage.get() + filled, chunk * word_bytes)) {
        return std::unexpected(framing_error("message ends prematurely"));
      }
      filled += chunk;
    }
    return MessageWords::own(std::move(storage), total_words);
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
    OstreamSink sink(out);
    capnp::writeMessage(sink, message);
    return {};
  });
}

Result<void> write_message(capnp::MessageBuilder& message, const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(io_error(errno));
  auto written = catching_capnp([&]() -> Result<void> {
    capnp::writeMessageToFd(fd, message);
    return {};
  });
  if (::close(fd) != 0 && written) return std::unexpected(io_error(errno));
  return written;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

MappedFile::~MappedFile() {
  if (mapped_ && size_ != 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(io_error(code));
  }
  MappedFile file;
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::unexpected(io_error(EISDIR));
  }
  if (S_ISREG(info.st_mode)) {
    file.mapped_ = true;
    file.size_ = static_cast<std::size_t>(info.st_size);
    if (file.size_ != 0) {
      void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (data == MAP_FAILED) {
        const int code = errno;
        ::close(fd);
        return std::unexpected(io_error(code));
      }
      file.data_ = static_cast<const std::uint8_t*>(data);
    }
  }
  ::close(fd);
  return file;
}

}  // namespace zeb::package::internal
