/*
 * Formats each warning once, prints it unless quiet, and appends the same line to the vector of
 * each live recorder. Recorders join a shared list when constructed and leave it when destroyed,
 * under the mutex that warn() holds.
 */
#include "io/warnings.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/input.hpp"
#include "io/names.hpp"

namespace zebpkg {
namespace {

std::atomic<bool> quiet_mode = false;

// The recorders alive, and what they hold, behind one lock that printing
// takes too: warnings come from the walks' threads as well as this one.
std::mutex& warnings_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::vector<std::string>*>& recorders() {
  static std::vector<std::vector<std::string>*> alive;
  return alive;
}

}  // namespace

void set_quiet(bool quiet) { quiet_mode = quiet; }

void warn(const std::string& file, const std::string& message) {
  const std::string line = fmt::format("{}: {}", shown(file), message);
  // Held across printing and recording, so both keep the same order across threads.
  const std::lock_guard lock(warnings_mutex());
  if (!quiet_mode) fmt::print(stderr, "zebpkg: warning: {}\n", line);
  for (std::vector<std::string>* lines : recorders()) lines->push_back(line);
}

void warn_unknown_fields(const Input& input, const std::optional<std::string>& where) {
  // Only nullopt is silent: an engaged but empty string still warns, naming the root.
  if (!where) return;
  warn(input.name(), fmt::format("carries fields this version does not know (first in {}); the output leaves them out",
                                 where->empty() ? "the root" : shown(*where)));
}

WarningsRecorded::WarningsRecorded() {
  const std::lock_guard lock(warnings_mutex());
  recorders().push_back(&lines_);
}

WarningsRecorded::~WarningsRecorded() {
  const std::lock_guard lock(warnings_mutex());
  // Matches by address, so recorders may end in any order.
  std::erase(recorders(), &lines_);
}

std::vector<std::string> WarningsRecorded::lines() const {
  const std::lock_guard lock(warnings_mutex());
  // The copy is complete before the lock is released.
  return lines_;
}

}  // namespace zebpkg
