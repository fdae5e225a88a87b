/*
 * Writes a file so that its destination path shows either the old content or the complete new one.
 * Creation opens a temporary file in the destination's folder, writes go to it, and commit syncs,
 * closes and renames it into place. Destroying the object before a commit closes and removes the
 * temporary. An existing destination that is not a regular file, such as a pipe or device, is
 * written directly: an empty temporary name marks that case throughout.
 */
#include <zeb/package/output_file.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "internal/descriptor_buffer.hpp"
#include "internal/out_of_memory.hpp"

namespace zeb::package::internal {

// A name for the temporary file that no other writer picks: the process,
// a counter and a random part (a name taken all the same is tried again).
static std::string temporary_name(const std::filesystem::path& destination) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string name = destination.filename().native().substr(0, 96);  // stays within NAME_MAX
  return fmt::format(".{}.{}-{}-{:x}.tmp", name, ::getpid(), counter++, random());
}

static void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename is already visible
  ::close(fd);
}

}  // namespace zeb::package::internal

namespace zeb::package {

using internal::io_error;
using internal::sync_folder;
using internal::temporary_name;

// The source is left with no descriptor and no temporary name, so its destructor neither closes
// nor unlinks what now belongs here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, {})) {}

OutputFile::~OutputFile() { discard(); }

// Safe to repeat: each resource is reset as it is released, so the destructor after a failed
// commit does nothing more.
void OutputFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  return internal::catching_bad_alloc([&]() -> Result<OutputFile> {
    OutputFile file;
    file.destination_ = path;
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return std::unexpected(io_error(EISDIR, path));
      if (!S_ISREG(info.st_mode)) {
        file.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (file.fd_ < 0) return std::unexpected(io_error(errno, path));
        return file;
      }
      std::error_code ignored;
      // Symbolic links are resolved, since a rename onto the link would replace the link and leave
      // its target unchanged.
      if (auto target = std::filesystem::canonical(path, ignored); !ignored) file.destination_ = std::move(target);
    }
    const std::filesystem::path folder = file.destination_.parent_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string name = (folder / temporary_name(file.destination_)).native();
      // O_EXCL makes a taken name fail with EEXIST, the one error that leads to another try.
      file.fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (file.fd_ >= 0) {
        file.temporary_ = name;
        // A file replaced keeps its permissions.
        if (info.st_mode != 0) ::fchmod(file.fd_, info.st_mode & 07777);
        return file;
      }
      if (errno != EEXIST) return std::unexpected(io_error(errno, path));
    }
    return std::unexpected(io_error(EEXIST, path));
  });
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  return internal::catching_bad_alloc([&]() -> Result<void> {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno, destination_));
      }
      // A write may be short: if 4 of 10 bytes are taken, the loop goes on with the other 6.
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  });
}

Result<void> OutputFile::commit() {
  return internal::catching_bad_alloc([&]() -> Result<void> {
    if (temporary_.empty()) {
      if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(io_error(errno, destination_));
      return {};
    }
    // Synced before the rename, so that a crash cannot leave the new name on data not yet on disk.
    if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
      // Saved first, as the calls in discard may overwrite errno.
      const int code = errno;
      discard();
      return std::unexpected(io_error(code, destination_));
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
      const int code = errno;
      discard();
      return std::unexpected(io_error(code, destination_));
    }
    // The temporary name no longer exists, so the destructor must not unlink it.
    temporary_.clear();
    try {
      sync_folder(destination_.parent_path());
    } catch (const std::bad_alloc&) {
      // The file is in place; the folder's sync is as best-effort as when it fails.
    }
    return {};
  });
}

}  // namespace zeb::package
