// The walk of an output written tile by tile: a tile's bytes are made on any
// thread and written in tile order by the caller's.
#pragma once

#include <zeb/profile/threads.hpp>
#include <zeb/profile/walk.hpp>

#include "profile/run_walk.hpp"

namespace zebpkg {

// The walk's options for Walk::in_order: a thread that makes tiles for each
// that zebpkg --threads asks for, and the caller's besides, which mostly
// waits for them (writing a tile's bytes costs little next to making them).
[[nodiscard]] inline zeb::profile::WalkOptions ordered_walk_options(const TraceFilter& selection = {}) {
  zeb::profile::WalkOptions options = walk_options(selection);
  options.threads = zeb::profile::thread_count(options.threads) + 1;
  return options;
}

}  // namespace zebpkg
