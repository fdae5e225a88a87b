/*
 * Counts the processors the calling thread may run on, falling back to the machine's reported
 * count and then to 1, never zero.
 */
#include <zeb/profile/threads.hpp>

#include <sched.h>

#include <thread>

namespace zeb::profile {

unsigned usable_cores() noexcept {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine != 0 ? machine : 1;
}

}  // namespace zeb::profile
