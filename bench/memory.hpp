// Peak resident memory of this process between two points, through Linux's
// resettable high-water mark (/proc/self/clear_refs, VmHWM).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace zeb::bench {

inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// VmHWM in bytes: the peak since the last reset.
inline std::uint64_t peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

}  // namespace zeb::bench
