// Which tiles' Synchronization steps meet at each barrier of a run.
//
// Tiles of a bulk-synchronous program pass the same barriers in the same
// order: barrier k is every tile's k-th Synchronization step. Where tiles
// pass different numbers of them, a barrier is the steps of one epoch,
// provided each tile's epochs rise; otherwise the barriers cannot be told
// apart, and matching fails rather than pairing steps that may not belong
// together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zeb/package/error.hpp>
#include <zeb/package/function_ref.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

// A tile that takes part: its number (for messages) and how many
// Synchronization steps it passes.
struct TileSynchronizations {
  std::uint32_t physical_tile = 0;
  std::size_t steps = 0;
};

// A tile's place at a barrier.
struct BarrierMember {
  std::uint32_t tile = 0;  // its index among the tiles matched
  std::uint32_t step = 0;  // which of its Synchronization steps, from 0
};

struct BarrierMatching {
  // Every tile passes `count` barriers; barrier k is each one's k-th step.
  std::size_t count = 0;
  // Else each barrier's members, in rising epoch order (and tile order
  // within one); empty when matched by order.
  std::vector<std::vector<BarrierMember>> by_epoch = {};

  [[nodiscard]] bool matched_by_epoch() const { return !by_epoch.empty(); }
  [[nodiscard]] std::size_t size() const { return by_epoch.empty() ? count : by_epoch.size(); }
};

// The epoch of a tile's step (tile as an index into the span matched).
using StepEpoch = FunctionRef<std::uint32_t(std::size_t tile, std::uint32_t step)>;

// Matches the tiles' barriers; `epoch_of` is asked only where the counts
// differ. Fails (Invalid) naming the tiles and their counts when epochs do
// not tell the barriers apart, or when memory runs out. Nothing that
// `epoch_of` throws passes through: it fails the matching with an Invalid
// error ("the epoch of tile 105's Synchronization step 2 could not be
// read: ..." with the exception's what()).
[[nodiscard]] Result<BarrierMatching> match_barriers(std::span<const TileSynchronizations> tiles, StepEpoch epoch_of);

}  // namespace zeb::package
#pragma GCC visibility pop
