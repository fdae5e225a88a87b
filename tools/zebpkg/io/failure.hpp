// How a command fails: a Failure that main() reports as
// "zebpkg: error: FILE: MESSAGE" (and its detail on a line beneath), and the
// exit statuses.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <zeb/package/error.hpp>

namespace zebpkg {

// What a command's exit status says. The commands that compare (diff,
// profile diff, validate's verdicts) answer with 1 and keep 2 for trouble,
// as diff(1) does.
enum class ExitStatus : int {
  ok = 0,
  failure = 1,  // invalid or unreadable input
  usage = 2,    // the command line is wrong
  differ = 1,   // a comparison's answer: they differ, or a gate failed
  trouble = 2,  // a comparison could not be made
};

struct Failure {
  std::string file = {};     // as the user named it ("<stdin>" for a standard stream), unescaped
  std::string message = {};  // for a library error, its text form
  ExitStatus status = ExitStatus::failure;
  std::string detail = {};  // what the message does not say (the segment a refusal is about), or empty
};

[[noreturn]] void fail(const std::string& file, const std::string& message);
[[noreturn]] void fail(const std::string& file, const zeb::package::PackageError& error, std::string detail = {});

// The value of a library result, or a Failure for `file` with its error:
// the one way a command turns a Result into its own error path.
template <class T>
T value_or_fail(const std::string& file, zeb::package::Result<T>&& result) {
  if (!result) fail(file, result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}
// The same, with the line beneath that `detail(error)` gives (empty: none).
template <class T, class Detail>
T value_or_fail(const std::string& file, zeb::package::Result<T>&& result, Detail detail) {
  if (!result) fail(file, result.error(), detail(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace zebpkg
