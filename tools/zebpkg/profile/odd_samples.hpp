// Samples whose counters a plausible run does not give: a start before the
// previous sample's start that only a wrap of half the counter's range or
// more would explain, or a step of half the counter's range or more (an end
// before the start, say, which only a wrap explains).
// The outputs still read them as wraps, as they always have; each command
// says so once, naming the first such sample and how many there were.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zebpkg {

class OddSamples {
 public:
  // Half the 32-bit counter's range: a plausible wrap moves less.
  static constexpr std::uint32_t half_range = std::uint32_t{1} << 31;

  // A sample at `place` in the tile at `tile_index` of the report (tile
  // number `tile`), with its 32-bit counters and the previous sample's start
  // (`previous_start` is ignored for the first sample). Safe from several
  // threads at once.
  void check(std::size_t tile_index, std::uint32_t tile, std::uint64_t place, std::uint32_t previous_start,
             std::uint32_t start, std::uint32_t end) {
    // Numerically lower by less than half the range: forward, that is a
    // wrap of half the range or more. Lower by more is an ordinary wrap.
    if (place != 0 && start < previous_start && previous_start - start <= half_range) {
      backwards_.note({tile_index, tile, place, previous_start, start});
    }
    if (static_cast<std::uint32_t>(end - start) >= half_range) long_steps_.note({tile_index, tile, place, start, end});
  }

  // Warns for `file`, once for each kind of oddity met (nothing when none).
  void warn(const std::string& file) const;

 private:
  struct Sample {
    std::size_t tile_index = 0;
    std::uint32_t tile = 0;
    std::uint64_t place = 0;
    std::uint32_t first = 0, second = 0;  // the counters it is about
  };
  // How many, and the first in report order (threads meet them in any order).
  class Kind {
   public:
    void note(const Sample& sample);
    [[nodiscard]] std::uint64_t count() const { return count_.load(); }
    [[nodiscard]] Sample first() const {
      std::lock_guard lock(mutex_);
      return first_;
    }

   private:
    std::atomic<std::uint64_t> count_{0};
    mutable std::mutex mutex_;
    Sample first_;
  };
  Kind backwards_, long_steps_;
};

}  // namespace zebpkg
