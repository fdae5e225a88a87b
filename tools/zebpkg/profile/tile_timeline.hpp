// A tile's samples walked in order as unwrapped cycles: the bookkeeping
// that every walk of a tile shares (summary, info, pprof, heatmap, both
// traces), so that they all read the same times and see the same oddities.
#pragma once

#include <cstddef>
#include <cstdint>

#include "profile/odd_samples.hpp"
#include "profile/profile_summary.hpp"

namespace zebpkg {

struct CycleInterval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

class TileTimeline {
 public:
  // The tile at `tile_index` in the report, numbered `tile`; each sample is
  // shown to `odd` when it is given, which hears of the tile's when the
  // timeline ends.
  TileTimeline(OddSamples* odd, std::size_t tile_index, std::uint32_t tile) : odd_(odd, tile_index, tile) {}

  // The next sample's start and end, unwrapped: the start is the previous
  // one plus the forward difference, the end the start plus the duration.
  CycleInterval next(std::uint32_t start_cycle, std::uint32_t end_cycle) {
    odd_.check(place_++, previous_start_, previous_end_, start_cycle, end_cycle);
    previous_start_ = start_cycle;
    previous_end_ = end_cycle;
    const std::uint64_t start = starts_.next(start_cycle);
    return {.start = start, .end = start + static_cast<std::uint32_t>(end_cycle - start_cycle)};
  }

 private:
  OddSamples::Tile odd_;
  Unwrapped starts_;
  std::uint32_t previous_start_ = 0, previous_end_ = 0;
  std::uint64_t place_ = 0;
};

}  // namespace zebpkg
