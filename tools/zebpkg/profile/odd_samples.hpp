// Samples whose counters a plausible run does not give (the rules of
// <zeb/package/odd_samples.hpp>), met by walks on several threads at once.
// The outputs still read them as wraps, as every reader does; each command
// says so once, naming the first such sample and how many there were.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <zeb/package/odd_samples.hpp>

namespace zebpkg {

class OddSamples {
  struct Sample {
    std::size_t tile_index = 0;
    std::uint32_t tile = 0;
    std::uint64_t place = 0;
    std::uint32_t first = 0, second = 0;  // the counters it is about
  };
  // How many, and the first in report order.
  struct Kind {
    std::uint64_t count = 0;
    Sample first;
  };
  using Kinds = std::array<Kind, zeb::package::sample_oddities>;  // by SampleOddity

 public:
  // One tile's samples, checked in order by one thread and added to the
  // report's when it ends: a walk where most samples are odd (every one
  // overlapping, say) shares nothing with the other threads per sample.
  class Tile {
   public:
    // The tile at `tile_index` in the report, numbered `tile`; nothing is
    // checked without `odd`.
    Tile(OddSamples* odd, std::size_t tile_index, std::uint32_t tile)
        : odd_(odd), tile_index_(tile_index), tile_(tile) {}
    Tile(const Tile&) = delete;
    Tile& operator=(const Tile&) = delete;
    ~Tile() {
      if (odd_ != nullptr) odd_->add(kinds_);
    }

    // The sample at `place` with its 32-bit counters, after one with
    // `previous_start` and `previous_end` (ignored for the first).
    void check(std::uint64_t place, std::uint32_t previous_start, std::uint32_t previous_end, std::uint32_t start,
               std::uint32_t end) {
      if (odd_ == nullptr) return;
      zeb::package::check_sample(place, previous_start, previous_end, start, end,
                                 [&](zeb::package::SampleOddity oddity, std::uint32_t first, std::uint32_t second) {
                                   Kind& kind = kinds_[static_cast<std::size_t>(oddity)];
                                   if (kind.count++ == 0) kind.first = {tile_index_, tile_, place, first, second};
                                 });
    }

   private:
    OddSamples* odd_;
    std::size_t tile_index_;
    std::uint32_t tile_;
    Kinds kinds_{};
  };

  // Warns for `file`, once for each kind of oddity met (nothing when none).
  void warn(const std::string& file) const;

 private:
  // A tile's kinds, from any thread: tiles end in any order.
  void add(const Kinds& tile) noexcept;

  mutable std::mutex mutex_;
  Kinds kinds_{};
};

}  // namespace zebpkg
