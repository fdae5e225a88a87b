// An output file that appears whole or not at all, as the library's writers
// and zebpkg write theirs.
//
// A regular file (or a name not yet taken) is written to a fresh temporary
// file in the same folder, flushed to disk and renamed over the destination
// only by commit(): a failure part way, or an object destroyed uncommitted,
// leaves the destination as it was and no temporary file behind. A
// destination that exists and is not a regular file (a device, a FIFO) is
// written in place and never replaced. A symbolic link is followed, so the
// file it names is the one replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <zeb/package/error.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

class OutputFile {
 public:
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& path);

  // The descriptor to write to, until commit().
  [[nodiscard]] int descriptor() const { return fd_; }
  [[nodiscard]] Result<void> write(std::span<const std::uint8_t> bytes);
  // Flushes and puts the file in place; after a failure nothing is left.
  [[nodiscard]] Result<void> commit();

  // The temporary file being written, NUL-terminated, or "" when writing in
  // place: what a signal handler must remove if the process is stopped.
  [[nodiscard]] const char* temporary_path() const { return temporary_.c_str(); }

 private:
  OutputFile() = default;
  void discard();

  int fd_ = -1;
  std::filesystem::path destination_;
  std::string temporary_;  // empty when writing in place
};

}  // namespace zeb::package
#pragma GCC visibility pop
