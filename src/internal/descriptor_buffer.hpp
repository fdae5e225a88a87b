// Reading a descriptor as a stream, and the library's operating-system
// errors.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <array>
#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <vector>

#include <zeb/package/error.hpp>

namespace zeb::package::internal {

// An operating-system error about `path`.
[[nodiscard]] PackageError io_error(int code, const std::filesystem::path& path = {});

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

}  // namespace zeb::package::internal
