// Samples whose counters a plausible run does not give (the rules of
// <zeb/package/odd_samples.hpp>), met by walks on several threads at once.
// The outputs still read them as wraps, as every reader does; each command
// says so once, naming the first such sample and how many there were.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <zeb/package/odd_samples.hpp>

namespace zebpkg {

class OddSamples {
 public:
  // A sample at `place` in the tile at `tile_index` of the report (tile
  // number `tile`), with its 32-bit counters and the previous sample's
  // (ignored for the first sample). Safe from several threads at once.
  void check(std::size_t tile_index, std::uint32_t tile, std::uint64_t place, std::uint32_t previous_start,
             std::uint32_t previous_end, std::uint32_t start, std::uint32_t end) {
    zeb::package::check_sample(
        place, previous_start, previous_end, start, end,
        [&](zeb::package::SampleOddity oddity, std::uint32_t first, std::uint32_t second) {
          kinds_[static_cast<std::size_t>(oddity)].note({tile_index, tile, place, first, second});
        });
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
  std::array<Kind, zeb::package::sample_oddities> kinds_;  // by SampleOddity
};

}  // namespace zebpkg
