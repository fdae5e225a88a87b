// The odd samples a walk meets (the rules of <zeb/package/odd_samples.hpp>),
// counted where they are met and merged in report order, so that every
// thread count names the same first sample of each kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zeb/package/odd_samples.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

class OddSampleTally {
 public:
  // The sample at `place` of the tile numbered `tile`, with its counters,
  // after one with `previous_start` and `previous_end` (ignored for the first).
  void check(std::uint32_t tile, std::uint64_t place, std::uint32_t previous_start, std::uint32_t previous_end,
             std::uint32_t start, std::uint32_t end) {
    package::check_sample(place, previous_start, previous_end, start, end,
                          [&](package::SampleOddity oddity, std::uint32_t first, std::uint32_t second) {
                            package::OddSampleNote& kind = kinds_[static_cast<std::size_t>(oddity)];
                            if (kind.count++ == 0) {
                              kind.oddity = oddity, kind.tile = tile, kind.place = place;
                              kind.first = first, kind.second = second;
                            }
                          });
  }
  // Adds what was met in tiles after these.
  void merge(const OddSampleTally& later) {
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      if (later.kinds_[k].count == 0) continue;
      if (kinds_[k].count == 0) {
        kinds_[k] = later.kinds_[k];
      } else {
        kinds_[k].count += later.kinds_[k].count;
      }
    }
  }
  // A note for each kind met, in SampleOddity's order.
  [[nodiscard]] std::vector<package::OddSampleNote> notes() const {
    std::vector<package::OddSampleNote> met;
    for (const package::OddSampleNote& kind : kinds_) {
      if (kind.count != 0) met.push_back(kind);
    }
    return met;
  }
  [[nodiscard]] bool empty() const {
    for (const package::OddSampleNote& kind : kinds_) {
      if (kind.count != 0) return false;
    }
    return true;
  }

 private:
  std::array<package::OddSampleNote, package::sample_oddities> kinds_{};
};

}  // namespace zeb::profile
#pragma GCC visibility pop
