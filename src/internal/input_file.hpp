// A file opened once for reading: a regular file is mapped, anything else
// (a pipe, a FIFO, a character device) is read through its one descriptor.
// Opening a FIFO twice would race with its writer, so it never is.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>
#include <streambuf>

#include <zeb/package/error.hpp>

#include "internal/mapping_guard.hpp"

namespace zeb::package::internal {

// An operating-system error about `path`.
[[nodiscard]] PackageError io_error(int code, const std::filesystem::path& path = {});

// Which file a descriptor or path is: equal identities are the same file,
// whatever names lead to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A stream buffer reading a descriptor it does not own.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  // The errno of a failed read, 0 if none: a failure ends the stream early.
  [[nodiscard]] int error() const { return error_; }

 protected:
  int_type underflow() override;

 private:
  int fd_;
  int error_ = 0;
  std::array<char, 64 * 1024> buffer_{};
};

// Everything left in `stream`, or the error of the read that failed (about
// `path`).
[[nodiscard]] Result<std::vector<std::uint8_t>> read_to_end(DescriptorBuffer& stream,
                                                            const std::filesystem::path& path);

class InputFile {
 public:
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Opens `path`; a directory is refused with EISDIR. Regular files are
  // mapped with `populate` asking the kernel to read them in at once; one
  // that claims no size (an empty file, or one the kernel makes up as it is
  // read) is read as a stream.
  [[nodiscard]] static Result<InputFile> open(const std::filesystem::path& path, bool populate = true);

  [[nodiscard]] bool is_mapped() const { return mapped_; }
  // The mapped bytes of a regular file; valid while this object lives.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // The descriptor's bytes as a stream, for a file that is not mapped.
  [[nodiscard]] DescriptorBuffer& stream() { return *stream_; }
  [[nodiscard]] FileIdentity identity() const { return identity_; }
  // The rest of a file that is not mapped, read to its end.
  [[nodiscard]] Result<std::vector<std::uint8_t>> read_remaining();
  // Fails with FileCondition::changed_while_read once a mapped file has
  // shrunk under its mapping (the missing pages read as zeros) or has been
  // written to since it was opened (its size or modification time moved).
  [[nodiscard]] Result<void> unchanged() const;
  // Whether a mapped file has shrunk under its mapping: a cheap check, for
  // every access (unchanged() also asks the file system).
  [[nodiscard]] bool shrunk() const { return watch_ && watch_->faulted(); }
  // The error unchanged() gives.
  [[nodiscard]] PackageError changed_error() const;

 private:
  InputFile() = default;
  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  FileIdentity identity_;
  std::int64_t opened_size_ = 0;
  struct timespec opened_mtime_{};
  std::unique_ptr<MappingWatch> watch_;
  std::filesystem::path path_;
  std::unique_ptr<DescriptorBuffer> stream_;
};

}  // namespace zeb::package::internal
