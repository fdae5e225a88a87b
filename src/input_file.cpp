#include <zeb/package/input_file.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "internal/descriptor_buffer.hpp"
#include "internal/mapping_guard.hpp"
#include "internal/out_of_memory.hpp"
#include "internal/parallel_check.hpp"

namespace zeb::package::internal {

PackageError io_error(int code, const std::filesystem::path& path) {
  return PackageError{PackageError::Io{std::error_code(code, std::generic_category()), path}};
}

// Runs when the buffer is used up: one read refills it, and a short read is enough to go on. A
// read interrupted by a signal is retried, and a failure leaves its errno in error_ before
// reporting end of file.
DescriptorBuffer::int_type DescriptorBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  ssize_t got = 0;
  do {
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) error_ = errno;
  if (got <= 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

namespace {

// The kernel tears down one mapping on one core: about 40 ns a page, 13 ms
// for 330 MiB, all of it after the work is done. Disjoint parts dropped
// side by side take a fraction of that, so a large mapping's pages are
// dropped on the cores this process may run on before it goes.
void unmap(const std::uint8_t* data, std::size_t size) noexcept {
  constexpr std::size_t part_alignment = std::size_t{2}
                                         << 20;  // where the mapping starts on 2 MiB, parts share no page table
  constexpr std::size_t least_part = std::size_t{32} << 20;  // a thread's start costs more below that
  const std::size_t parts = std::min<std::size_t>(usable_cores(), size / least_part);
  if (parts > 1) {
    const std::size_t part = (size / parts + part_alignment - 1) & ~(part_alignment - 1);
    auto drop = [data, size, part](std::size_t index) noexcept {
      const std::size_t begin = index * part;
      if (begin < size) ::madvise(const_cast<std::uint8_t*>(data + begin), std::min(part, size - begin), MADV_DONTNEED);
    };
    std::vector<std::thread> helpers;
    try {
      helpers.reserve(parts - 1);
      for (std::size_t i = 1; i < parts; ++i) helpers.emplace_back(drop, i);
    } catch (...) {
      // Fewer helpers: the munmap below drops what they would have.
    }
    drop(0);
    for (std::thread& helper : helpers) helper.join();
  }
  ::munmap(const_cast<std::uint8_t*>(data), size);
}

}  // namespace

}  // namespace zeb::package::internal

namespace zeb::package {

using internal::DescriptorBuffer;
using internal::io_error;
using internal::MappingWatch;

InputFile::InputFile() = default;

// The source keeps no descriptor or mapping, so its destructor releases nothing. The watch and
// stream buffer live on the heap and move by pointer, so the watched range and the buffer's
// descriptor number stay valid.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      identity_(other.identity_),
      opened_size_(other.opened_size_),
      opened_mtime_sec_(other.opened_mtime_sec_),
      opened_mtime_nsec_(other.opened_mtime_nsec_),
      watch_(std::move(other.watch_)),
      path_(std::move(other.path_)),
      stream_(std::move(other.stream_)) {}

InputFile::~InputFile() {
  watch_.reset();  // before the pages go
  if (mapped_) internal::unmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
}

Result<InputFile> InputFile::open(const std::filesystem::path& path, bool populate) {
  return internal::catching_bad_alloc([&]() -> Result<InputFile> {
    InputFile file;
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd_ < 0) return std::unexpected(io_error(errno, path));
    struct stat info{};
    if (::fstat(file.fd_, &info) != 0) return std::unexpected(io_error(errno, path));
    if (S_ISDIR(info.st_mode)) return std::unexpected(io_error(EISDIR, path));
    file.identity_ = FileIdentity{info.st_dev, info.st_ino};
    file.opened_size_ = info.st_size;
    file.opened_mtime_sec_ = info.st_mtim.tv_sec;
    file.opened_mtime_nsec_ = info.st_mtim.tv_nsec;
    file.path_ = path;
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
      file.stream_ = std::make_unique<DescriptorBuffer>(file.fd_);
      return file;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), file.fd_, 0);
    if (data == MAP_FAILED) return std::unexpected(io_error(errno, path));
    file.data_ = static_cast<const std::uint8_t*>(data);
    file.size_ = size;
    file.mapped_ = true;
    file.watch_ = std::make_unique<MappingWatch>(data, size);
    return file;  // the descriptor stays open, to tell later whether the file changed
  });
}

Result<InputFile> InputFile::standard_input() {
  return internal::catching_bad_alloc([&]() -> Result<InputFile> {
    InputFile file;
    file.fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (file.fd_ < 0) return std::unexpected(io_error(errno));
    struct stat info{};
    if (::fstat(file.fd_, &info) != 0) return std::unexpected(io_error(errno));
    file.identity_ = FileIdentity{info.st_dev, info.st_ino};
    file.stream_ = std::make_unique<DescriptorBuffer>(file.fd_);
    return file;
  });
}

std::streambuf& InputFile::stream() { return *stream_; }

int InputFile::read_error() const { return stream_ ? stream_->error() : 0; }

bool InputFile::shrunk() const { return watch_ && watch_->faulted(); }

PackageError InputFile::changed_error() const {
  return PackageError{PackageError::Io{make_error_code(FileCondition::changed_while_read), path_}};
}

Result<void> InputFile::unchanged() const {
  return internal::catching_bad_alloc([&]() -> Result<void> {
    if (!mapped_) return {};  // read whole through its descriptor: what we hold is ours
    if (watch_->faulted()) return std::unexpected(changed_error());
    struct stat info{};
    if (::fstat(fd_, &info) != 0) return std::unexpected(io_error(errno, path_));
    if (info.st_size != opened_size_ || info.st_mtim.tv_sec != opened_mtime_sec_ ||
        info.st_mtim.tv_nsec != opened_mtime_nsec_) {
      return std::unexpected(changed_error());
    }
    return {};
  });
}

// The mapping is private and never written: dropped pages come back as the
// file holds them, which unchanged() watches as for any read.
void InputFile::release_pages() const {
  if (mapped_) ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
}

void InputFile::release_pages_before(const void* address) const {
  const auto* at = static_cast<const std::uint8_t*>(address);
  if (!mapped_ || at < data_ || at > data_ + size_) return;
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to keep the page holding the address: with 4096-byte pages, offset 10000 releases
  // the first 8192 bytes, and offset 4000 releases nothing.
  const std::size_t whole_pages = static_cast<std::size_t>(at - data_) / page * page;
  if (whole_pages != 0) ::madvise(const_cast<std::uint8_t*>(data_), whole_pages, MADV_DONTNEED);
}

Result<std::vector<std::uint8_t>> InputFile::read_remaining() {
  return internal::catching_bad_alloc([&] { return internal::read_to_end(*stream_, path_); });
}

}  // namespace zeb::package

namespace zeb::package::internal {

Result<std::vector<std::uint8_t>> read_to_end(DescriptorBuffer& stream, const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  char chunk[64 * 1024];
  for (;;) {
    const std::streamsize got = stream.sgetn(chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // A zero count from sgetn means end or failure alike, so the error is tested after the loop;
  // bytes gathered before a failure are discarded.
  if (stream.error() != 0) return std::unexpected(io_error(stream.error(), path));
  return bytes;
}

}  // namespace zeb::package::internal
