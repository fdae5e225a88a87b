// A run's time axis: where each tile's 32-bit counters lie on it.
//
// The counters of one run share one clock, so a tile's first sample is
// placed where it lies nearest the run's first tile's (within half the
// counter's range, before or after), and its later samples follow it, each
// start the previous one plus the forward difference and each end its start
// plus the step. Positions are cycles since the run's start, the earliest
// placed start of any tile: every output prints them, and a cycle window
// takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zeb/package/error.hpp>
#include <zeb/package/view.hpp>
#include <zeb/profile/odd_sample_tally.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

// The samples of a run, or of the part of it an output shows, and where
// they lie on the run's axis.
struct RunSpan {
  std::uint64_t samples = 0;
  std::uint64_t first = 0, last = 0;  // 0..0 without samples

  [[nodiscard]] std::uint64_t cycles() const { return last - first; }
};

class Timeline {
 public:
  // The axis of `report`, from each tile's first sample. Fails only when the
  // view's bytes changed since it opened, or memory runs out.
  [[nodiscard]] static package::Result<Timeline> of(const package::ProfileReportView& report);
  // The same, with the run's extent measured: one walk of the counters
  // alone, on `threads` threads (0: every core this process may run on),
  // which also counts the odd samples. For outputs that must know the span
  // before they walk (a heatmap's columns).
  [[nodiscard]] static package::Result<Timeline> measured(const package::ProfileReportView& report,
                                                          unsigned threads = 0);

  // Where the first sample of the tile at `index` in the report starts (0
  // for a tile without samples).
  [[nodiscard]] std::uint64_t first_start(std::size_t index) const { return first_starts_[index]; }
  [[nodiscard]] std::size_t tiles() const { return first_starts_.size(); }
  [[nodiscard]] bool has_samples() const { return has_samples_; }
  // The counter's value at the run's start (0 without samples).
  [[nodiscard]] std::uint32_t origin_counter() const { return origin_counter_; }
  // A physical tile number that two tiles of the report name (the first in
  // report order), which no real run gives: outputs say so once.
  [[nodiscard]] std::optional<std::uint32_t> repeated_tile() const { return repeated_tile_; }

  // The run's span, when measured() found it: every sample of every tile.
  [[nodiscard]] const std::optional<RunSpan>& span() const { return span_; }
  // The odd samples measured() met, in every tile.
  [[nodiscard]] const OddSampleTally& odd_samples() const { return odd_; }

 private:
  std::vector<std::uint64_t> first_starts_;
  bool has_samples_ = false;
  std::uint32_t origin_counter_ = 0;
  std::optional<std::uint32_t> repeated_tile_;
  std::optional<RunSpan> span_;
  OddSampleTally odd_;
};

// What every output says of a report that names `tile` twice.
[[nodiscard]] std::string repeated_tile_text(std::uint32_t tile);

}  // namespace zeb::profile
#pragma GCC visibility pop
