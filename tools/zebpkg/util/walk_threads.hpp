// How many threads the walks of a report use: zebpkg --threads, 0 (the
// default) for the cores this process may run on.
#pragma once

#include <atomic>

namespace zebpkg {

inline std::atomic<unsigned> walk_threads_wanted{0};

[[nodiscard]] inline unsigned walk_threads() { return walk_threads_wanted.load(std::memory_order_relaxed); }

}  // namespace zebpkg
