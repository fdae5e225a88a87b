// A report's samples grouped as a pprof profile's samples are: by stack
// (kernel above operation) and by the labels chosen (tile, kind, phase,
// epoch), with their counts and cycles. The grouping only, as data: writing
// profile.proto is the program's. Opt-in, as <zeb/profile/walk.hpp> is.
//
// Groups come in the order first met, tile by tile in report order, so the
// same report gives the same groups in the same order on any thread count,
// and nothing is sorted. Without the tile label, the tiles' groups are added
// up into one list (tile 0).
//
//   auto timeline = zeb::profile::Timeline::of(report);
//   auto groups = zeb::profile::pprof_groups(report, *timeline, {.phase = true}, {});
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <zeb/package/error.hpp>
#include <zeb/profile/raw_text.hpp>
#include <zeb/profile/walk.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

// The labels a profile's samples carry; the default is pprof's: tile and kind.
struct PprofLabels {
  bool tile = true, kind = true, phase = false, epoch = false;
};

// What a pprof sample of one tile is made of: its stack and the labels
// chosen (those not chosen are 0, or Exchange for the kind).
struct StackKey {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  package::ProfileStepKind kind = package::ProfileStepKind::Exchange;
  std::string_view kernel = {};  // into the report's message: valid while its view lives
  std::string_view operation = {};

  bool operator==(const StackKey&) const = default;
};

struct StackTotals {
  std::uint64_t samples = 0;
  std::uint64_t cycles = 0;
};

using StackGroup = std::pair<StackKey, StackTotals>;

// Samples grouped by key, in the order first met.
class StackGroups {
 public:
  StackTotals& operator[](const StackKey& key) {
    if ((ordered_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = slot_of(key);; slot = (slot + 1) & mask) {
      std::uint32_t& entry = slots_[slot];
      if (entry == 0) {
        ordered_.emplace_back(key, StackTotals{});
        entry = static_cast<std::uint32_t>(ordered_.size());
        return ordered_.back().second;
      }
      if (ordered_[entry - 1].first == key) return ordered_[entry - 1].second;
    }
  }
  // Adds `groups` in their order (those new to this one go last).
  void add(const std::vector<StackGroup>& groups) {
    for (const auto& [key, totals] : groups) {
      StackTotals& sum = (*this)[key];
      sum.samples += totals.samples;
      sum.cycles += totals.cycles;
    }
  }
  [[nodiscard]] const std::vector<StackGroup>& ordered() const { return ordered_; }
  // The groups, leaving none (the table keeps its size for the next tile).
  [[nodiscard]] std::vector<StackGroup> take() {
    std::vector<StackGroup> taken = std::exchange(ordered_, {});
    std::fill(slots_.begin(), slots_.end(), 0);
    return taken;
  }

 private:
  // Open addressing: each slot holds a group's place in ordered_ plus one
  // (0: empty), and stays at most half full.
  void grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < ordered_.size(); ++i) {
      std::size_t slot = slot_of(ordered_[i].first);
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }

  // The hash's high bits after a multiplication that spreads every bit into
  // them, as the hash's own low bits need not vary.
  [[nodiscard]] std::size_t slot_of(const StackKey& key) const {
    std::size_t hash = std::hash<std::string_view>{}(key.kernel);
    const auto mix = [&](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    mix(std::hash<std::string_view>{}(key.operation));
    mix((std::size_t{key.phase} << 32) | key.epoch);
    mix(static_cast<std::size_t>(key.kind));
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift_);
  }

  std::vector<std::uint32_t> slots_;
  unsigned shift_ = 64;
  std::vector<StackGroup> ordered_;
};

// One tile's groups (a tile's samples share its label, so they group alone).
struct TileStackGroups {
  std::uint32_t tile = 0;
  std::vector<StackGroup> groups = {};
};

struct PprofGroups {
  std::vector<TileStackGroups> tiles = {};  // in report order; one (tile 0) without the tile label
  // From the earliest start to the latest end of any sample, on the run's
  // axis (0 without samples).
  std::uint64_t span_cycles = 0;
  OddSampleTally odd_samples = {};
};

// From the earliest start to the latest end of the samples added.
struct SampleBounds {
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max(), last = 0;

  void add(const PlacedSample& sample) {
    first = std::min(first, sample.start);
    last = std::max(last, sample.end);
  }
  void merge(const SampleBounds& other) {
    first = std::min(first, other.first);
    last = std::max(last, other.last);
  }
  [[nodiscard]] std::uint64_t span() const { return last > first ? last - first : 0; }
};

// The key of `sample`, one of `tile`'s, under `labels`.
[[nodiscard]] inline StackKey stack_key(const TileSamples& tile, const PlacedSample& sample,
                                        const PprofLabels& labels) {
  const auto& step = sample.step();
  return StackKey{
      .phase = labels.phase ? step.getPhase() : 0U,
      .epoch = labels.epoch ? step.getEpoch() : 0U,
      .kind = labels.kind ? static_cast<package::ProfileStepKind>(step.getKind()) : package::ProfileStepKind::Exchange,
      .kernel = tile.texts().kernel(step),
      .operation = tile.texts().operation(step)};
}

// A tile's samples grouped, their bounds added to `bounds`; `scratch`'s
// table is reused from tile to tile.
[[nodiscard]] inline TileStackGroups group_tile(const TileSamples& tile, const PprofLabels& labels,
                                                StackGroups& scratch, SampleBounds& bounds) {
  tile.for_each([&](const PlacedSample& sample) {
    bounds.add(sample);
    StackTotals& totals = scratch[stack_key(tile, sample, labels)];
    ++totals.samples;
    totals.cycles += sample.end - sample.start;
  });
  return {.tile = tile.physical_tile(), .groups = scratch.take()};
}

// The grouping as a walk's sink: a chunk keeps its tiles' groups (or, without
// the tile label, their sum), merged in tile order. Tiles the selection
// leaves out are not grouped.
class PprofGroupsSink {
 public:
  explicit PprofGroupsSink(PprofLabels labels) : labels_(labels) {}

  struct Partial {
    explicit Partial(PprofLabels chosen) : labels(chosen) {}
    PprofLabels labels;
    StackGroups scratch = {};
    std::vector<TileStackGroups> tiles = {};
    StackGroups across_tiles = {};  // without the tile label
    SampleBounds bounds = {};

    void begin(const TileSamples&) {}
    void sample(const TileSamples& tile, const PlacedSample& sample) {
      bounds.add(sample);
      StackGroups& into = labels.tile ? scratch : across_tiles;
      StackTotals& totals = into[stack_key(tile, sample, labels)];
      ++totals.samples;
      totals.cycles += sample.end - sample.start;
    }
    void end(const TileSamples& tile) {
      if (labels.tile) tiles.push_back({.tile = tile.physical_tile(), .groups = scratch.take()});
    }
    void merge(Partial&& later) {
      bounds.merge(later.bounds);
      for (TileStackGroups& tile : later.tiles) tiles.push_back(std::move(tile));
      across_tiles.add(later.across_tiles.ordered());
    }
  };

  [[nodiscard]] Partial partial() const { return Partial(labels_); }
  [[nodiscard]] bool wants(const TileSamples& tile) const { return tile.selected(); }
  [[nodiscard]] PprofGroups finish(Partial&& all) const {
    PprofGroups groups{.tiles = std::move(all.tiles), .span_cycles = all.bounds.span()};
    if (!labels_.tile) groups.tiles.push_back({.tile = 0, .groups = all.across_tiles.take()});
    return groups;
  }

 private:
  PprofLabels labels_;
};

// The groups of `report` (which must outlive them: their names point into
// it) on `timeline`, walked with `options`. Fails when the report's bytes
// changed since its view opened, or memory runs out.
[[nodiscard]] package::Result<PprofGroups> pprof_groups(const package::ProfileReportView& report,
                                                        const Timeline& timeline, const PprofLabels& labels,
                                                        const WalkOptions& options);

}  // namespace zeb::profile
#pragma GCC visibility pop
