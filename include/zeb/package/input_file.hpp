// A file opened once for reading, as the library's readers and views open
// theirs: a regular file is mapped, anything else (a pipe, a FIFO, a
// character device) is read through its one descriptor. Opening a FIFO
// twice would race with its writer, so it never is.
//
// A mapped file that shrinks while it is read does not end the process:
// the missing pages read as zeros and the file reports the change
// (unchanged(), shrunk()). Watching needs a SIGBUS handler of the
// library's, which passes faults outside its mappings to the handler that
// was there before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <span>
#include <vector>

#include <zeb/package/error.hpp>

namespace zeb::package {

namespace internal {
class DescriptorBuffer;
class MappingWatch;
}  // namespace internal

#pragma GCC visibility push(default)

// Which file a descriptor or path is: equal identities are the same file,
// whatever names lead to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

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
  // The process's standard input, read as a stream whatever it is (through
  // a descriptor of its own, so closing this leaves standard input open).
  [[nodiscard]] static Result<InputFile> standard_input();

  [[nodiscard]] bool is_mapped() const { return mapped_; }
  // The mapped bytes of a regular file; valid while this object lives.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // The descriptor's bytes as a stream, for a file that is not mapped. A
  // failed read ends it early; read_error() then says why.
  [[nodiscard]] std::streambuf& stream();
  // The errno of a failed read of stream(), 0 if none.
  [[nodiscard]] int read_error() const;
  [[nodiscard]] FileIdentity identity() const { return identity_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The rest of a file that is not mapped, read to its end.
  [[nodiscard]] Result<std::vector<std::uint8_t>> read_remaining();
  // Fails with FileCondition::changed_while_read once a mapped file has
  // shrunk under its mapping (the missing pages read as zeros) or has been
  // written to since it was opened (its size or modification time moved).
  [[nodiscard]] Result<void> unchanged() const;
  // Whether a mapped file has shrunk under its mapping: a cheap check, for
  // every access (unchanged() also asks the file system).
  [[nodiscard]] bool shrunk() const;
  // The error unchanged() gives.
  [[nodiscard]] PackageError changed_error() const;
  // Drops a mapped file's pages from this process's resident memory; what
  // is touched again is read back from the system's file cache. For a long
  // walk over a large file in a process whose resident size is watched
  // (a job runner's memory limit counts mapped pages). Nothing for a stream.
  void release_pages() const;
  // The same for the pages wholly before `address`, for a walk that goes
  // forward through the file: what it has read leaves, what lies ahead
  // stays. Nothing for an address outside the mapping.
  void release_pages_before(const void* address) const;

 private:
  InputFile();
  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  FileIdentity identity_;
  std::int64_t opened_size_ = 0;
  std::int64_t opened_mtime_sec_ = 0;
  std::int64_t opened_mtime_nsec_ = 0;
  std::unique_ptr<internal::MappingWatch> watch_;
  std::filesystem::path path_;
  std::unique_ptr<internal::DescriptorBuffer> stream_;
};

#pragma GCC visibility pop
}  // namespace zeb::package
