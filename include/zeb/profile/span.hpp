// The part of a run's axis its samples cover, as a sink of a walk: how many
// samples, from the earliest start to the latest end, in cycles since the
// run's start (so a whole run's span starts at 0).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <zeb/profile/walk.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

// The span of the samples the walk's selection shows.
class SpanSink {
 public:
  explicit SpanSink(Selection selection = {}) : selection_(std::move(selection)) {}

  // A cache line of its own: neighbouring chunks' partials, filled on
  // other threads, would otherwise share one written at every sample.
  struct alignas(64) Partial : SinkPartial {
    const Selection* selection = nullptr;
    std::uint64_t samples = 0;
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max(), last = 0;

    void sample(const TileSamples&, const PlacedSample& s) {
      if (!selection->shows(s.start, s.end)) return;
      ++samples;
      first = std::min(first, s.start);
      last = std::max(last, s.end);
    }
    void merge(Partial&& later) {
      samples += later.samples;
      first = std::min(first, later.first);
      last = std::max(last, later.last);
    }
  };

  [[nodiscard]] Partial partial() const {
    Partial empty;
    empty.selection = &selection_;
    return empty;
  }
  [[nodiscard]] bool wants(const TileSamples& tile) const { return tile.selected(); }
  [[nodiscard]] RunSpan finish(Partial&& all) const {
    if (all.samples == 0) return {};
    return {.samples = all.samples, .first = all.first, .last = all.last};
  }

 private:
  Selection selection_;
};

}  // namespace zeb::profile
#pragma GCC visibility pop
