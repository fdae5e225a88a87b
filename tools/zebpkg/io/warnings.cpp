/*
 * Prints warnings to standard error unless one process-wide flag, off at the start and changed
 * through set_quiet, silences them.
 */
#include "io/warnings.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "io/input.hpp"
#include "io/names.hpp"

namespace zebpkg {
namespace {
bool quiet_mode = false;
}  // namespace

void set_quiet(bool quiet) { quiet_mode = quiet; }

void warn(const std::string& file, const std::string& message) {
  if (!quiet_mode) fmt::print(stderr, "zebpkg: warning: {}: {}\n", shown(file), message);
}

void warn_unknown_fields(const Input& input, const std::optional<std::string>& where) {
  if (!where) return;
  // An empty path, unlike an absent one, means that the fields sit in the root itself.
  warn(input.name(), fmt::format("carries fields this version does not know (first in {}); the output leaves them out",
                                 where->empty() ? "the root" : shown(*where)));
}

}  // namespace zebpkg
