// How a command fails: a Failure that main() reports as
// "zebpkg: error: FILE: MESSAGE", and the exit statuses.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <zeb/package/error.hpp>

namespace zebpkg {

// Exit statuses: success, invalid or unreadable input, usage error.
enum Exit : int { exit_ok = 0, exit_failure = 1, exit_usage = 2 };

struct Failure {
  std::string file;           // as the user named it ("<stdin>" for a standard stream), unescaped
  std::string message;        // for a library error, its text form
  int status = exit_failure;  // the exit status (diff says 2 for trouble, keeping 1 for "they differ")
};

[[noreturn]] void fail(const std::string& file, const std::string& message);
[[noreturn]] void fail(const std::string& file, const zeb::package::PackageError& error);

// The value of a library result, or a Failure for `file` with its error:
// the one way a command turns a Result into its own error path.
template <class T>
T value_or_fail(const std::string& file, zeb::package::Result<T>&& result) {
  if (!result) fail(file, result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace zebpkg
