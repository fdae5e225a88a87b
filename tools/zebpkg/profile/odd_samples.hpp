// Samples whose counters a plausible run does not give (the rules of
// <zeb/package/odd_samples.hpp>), met by walks on several threads at once.
// The outputs still read them as wraps, as every reader does; each command
// says so once, naming the first such sample and how many there were.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <zeb/package/odd_samples.hpp>

namespace zebpkg {

class OddSamples {
 public:
  // A sample at `place` in the tile at `tile_index` of the report (tile
  // number `tile`), with its 32-bit counters and the previous sample's start
  // (`previous_start` is ignored for the first sample). Safe from several
  // threads at once.
  void check(std::size_t tile_index, std::uint32_t tile, std::uint64_t place, std::uint32_t previous_start,
             std::uint32_t start, std::uint32_t end) {
    if (place != 0 && zeb::package::starts_before_previous(previous_start, start)) {
      backwards_.note({tile_index, tile, place, previous_start, start});
    }
    if (zeb::package::is_long_step(start, end)) long_steps_.note({tile_index, tile, place, start, end});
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
