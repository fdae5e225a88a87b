#include "profile/odd_samples.hpp"

#include <fmt/format.h>

#include "io/warnings.hpp"

namespace zebpkg {

void OddSamples::Kind::note(const Sample& sample) {
  std::lock_guard lock(mutex_);
  const bool earlier = count_.load() == 0 || sample.tile_index < first_.tile_index ||
                       (sample.tile_index == first_.tile_index && sample.place < first_.place);
  if (earlier) first_ = sample;
  count_.fetch_add(1);
}

void OddSamples::warn(const std::string& file) const {
  const auto in_all = [](std::uint64_t count) {
    return count == 1 ? std::string() : fmt::format(" ({} such samples in all)", count);
  };
  if (const std::uint64_t count = backwards_.count(); count != 0) {
    const Sample s = backwards_.first();
    zebpkg::warn(file, fmt::format("tile {}, sample {}: starts at cycle {}, {} cycles before the previous sample's "
                                   "start {}; read as a counter wrap, {} cycles later{}",
                                   s.tile, s.place, s.second, s.first - s.second, s.first,
                                   static_cast<std::uint32_t>(s.second - s.first), in_all(count)));
  }
  if (const std::uint64_t count = long_steps_.count(); count != 0) {
    const Sample s = long_steps_.first();
    const std::uint32_t cycles = s.second - s.first;
    zebpkg::warn(
        file, fmt::format("tile {}, sample {}: {}; read as a step of {} cycles{}", s.tile, s.place,
                          s.second < s.first ? fmt::format("ends at cycle {}, before its start {}", s.second, s.first)
                                             : fmt::format("runs from cycle {} to {}, half the counter's range or more",
                                                           s.first, s.second),
                          cycles, in_all(count)));
  }
}

}  // namespace zebpkg
