#include <zeb/profile/barriers.hpp>

#include <zeb/profile/percentile.hpp>
#include <zeb/profile/raw_text.hpp>

#include <zeb/profile/walk.hpp>

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <zeb/profile/catching.hpp>

namespace zeb::profile {

namespace zp = zeb::package;

namespace {

constexpr auto synchronization = zp::ProfileStepKind::Synchronization;
constexpr std::size_t no_index = static_cast<std::size_t>(-1);

// A tile's place at a barrier: the tile, and which of its steps it is.
struct Member {
  std::uint32_t tile_slot = 0;  // into Arrivals::tiles
  std::uint32_t position = 0;   // into its arrivals
};

// A tile's arrival at a barrier, ordered by cycle, then tile number: the
// greatest is the barrier's last tile, the same on every run.
struct Arrival {
  std::uint64_t cycle = 0;
  std::uint32_t tile = 0;
  Member member = {};
  bool operator>(const Arrival& other) const { return cycle != other.cycle ? cycle > other.cycle : tile > other.tile; }
};

// Which tiles' steps make each barrier (the package library's rule): every
// tile's k-th where all pass the same number (nothing stored), else those
// of one epoch.
class MatchedBarriers {
 public:
  // Barriers are read in blocks of this many: where every tile passes each
  // barrier, a block's arrivals are gathered tile by tile (a tile's arrivals
  // lie together, a barrier's across every tile), and blocks are few enough
  // barriers for a run's to share out evenly between the walk's threads.
  static constexpr std::size_t block_barriers = 16;
  // One reader's gathered block.
  struct Block {
    std::size_t start = std::numeric_limits<std::size_t>::max() / 2;
    std::vector<std::uint64_t> arrivals = {};  // block_barriers barriers' arrivals, a row each
  };

  MatchedBarriers(const std::vector<TileArrivals>& tiles, zp::BarrierMatching matching)
      : tiles_(tiles), matching_(std::move(matching)) {}
  [[nodiscard]] std::size_t size() const { return matching_.size(); }
  [[nodiscard]] bool by_epoch() const { return matching_.matched_by_epoch(); }

  // The arrivals at barrier k, through a block of the caller's.
  void arrivals_at(std::size_t k, std::vector<Arrival>& out, Block& block) const {
    out.clear();
    if (by_epoch()) {
      for (const zp::BarrierMember& m : matching_.by_epoch[k]) {
        out.push_back({tiles_[m.tile].arrivals[m.step], tiles_[m.tile].tile, {m.tile, m.step}});
      }
      return;
    }
    if (k < block.start || k >= block.start + block_barriers) gather(k, block);
    const std::uint64_t* row = block.arrivals.data() + (k - block.start) * tiles_.size();
    for (std::uint32_t j = 0; j < tiles_.size(); ++j) {
      out.push_back({row[j], tiles_[j].tile, {j, static_cast<std::uint32_t>(k)}});
    }
  }

 private:
  void gather(std::size_t k, Block& block) const {
    block.start = k;
    const std::size_t barriers = std::min(block_barriers, matching_.count - k), width = tiles_.size();
    block.arrivals.resize(barriers * width);
    for (std::size_t j = 0; j < width; ++j) {
      const std::uint64_t* from = tiles_[j].arrivals.data() + k;
      for (std::size_t b = 0; b < barriers; ++b) block.arrivals[b * width + j] = from[b];
    }
  }

  const std::vector<TileArrivals>& tiles_;
  zp::BarrierMatching matching_;
};

zp::wire::CycleSample::Reader step_sample(zp::wire::Profile::Reader root, const TileArrivals& tile,
                                          std::uint32_t position) {
  return root.getTiles()[static_cast<capnp::uint>(tile.report_index)].getSamples()[tile.steps[position]];
}

// How the tiles' steps make barriers, or why they cannot be matched;
// epochs read from the steps the walk found, only where needed.
zp::Result<MatchedBarriers> match(zp::wire::Profile::Reader root, const std::vector<TileArrivals>& tiles) {
  std::vector<zp::TileSynchronizations> taking_part;
  taking_part.reserve(tiles.size());
  for (const TileArrivals& tile : tiles) taking_part.push_back({tile.tile, tile.arrivals.size()});
  auto matching = zp::match_barriers(
      taking_part, [&](std::size_t i, std::uint32_t k) { return step_sample(root, tiles[i], k).getStep().getEpoch(); });
  if (!matching) return std::unexpected(matching.error());
  return MatchedBarriers(tiles, *std::move(matching));
}

// The cycles of a tile's samples within [from, to), by kernel and operation.
using WorkKey = std::pair<std::string_view, std::string_view>;
using CyclesByWork = std::unordered_map<WorkKey, std::uint64_t, decltype([](const WorkKey& key) {
                                          const std::hash<std::string_view> hash;
                                          return hash(key.first) * 31 + hash(key.second);
                                        })>;

// The samples from the tile's Synchronization step before `position` (its
// first sample for the first) up to sample `end_sample`.
CyclesByWork interval_work(zp::wire::Profile::Reader root, const StepTexts& texts, const TileArrivals& tile,
                           std::uint32_t position, std::uint64_t from, std::uint64_t to, std::size_t end_sample) {
  CyclesByWork work;
  // The tile's samples placed as every walk places them, from the step
  // before (at its arrival) or from the tile's first sample.
  const TileSamples samples(root.getTiles()[static_cast<capnp::uint>(tile.report_index)], tile.report_index,
                            tile.first_start, true, nullptr, &texts);
  const std::uint32_t first = position == 0 ? 0 : tile.steps[position - 1];
  const std::uint64_t start = position == 0 ? tile.first_start : tile.arrivals[position - 1];
  samples.for_each(
      [&](const PlacedSample& sample) {
        const std::uint64_t a = std::max(sample.start, from), b = std::min(sample.end, to);
        if (a >= b) return;
        const auto& step = sample.step();
        work[{samples.texts().kernel(step), samples.texts().operation(step)}] += b - a;
      },
      first, start, static_cast<std::uint32_t>(end_sample));
  return work;
}

// The kernel and operation the late tile did most more of than the median one.
std::optional<LateCause> late_cause(const CyclesByWork& late, const CyclesByWork& median) {
  std::optional<LateCause> cause;
  WorkKey best_key;
  for (const auto& [key, cycles] : late) {
    const auto found = median.find(key);
    const std::uint64_t theirs = found == median.end() ? 0 : found->second;
    if (cycles <= theirs) continue;
    const std::uint64_t excess = cycles - theirs;
    if (!cause || excess > cause->excess_cycles || (excess == cause->excess_cycles && key < best_key)) {
      best_key = key;
      cause =
          LateCause{.kernel = std::string(key.first), .operation = std::string(key.second), .excess_cycles = excess};
    }
  }
  return cause;
}

// The barrier's last arrival, and its lower median (counted from the
// latest, as the arrivals are ordered), the arrivals reordered.
struct Ranked {
  Arrival last, median;
  std::uint64_t first = 0;
};

Ranked rank(std::vector<Arrival>& arrivals) {
  Ranked ranked{.last = arrivals.front(), .median = {}, .first = arrivals.front().cycle};
  for (const Arrival& arrival : arrivals) {
    ranked.first = std::min(ranked.first, arrival.cycle);
    if (arrival > ranked.last) ranked.last = arrival;
  }
  const std::size_t count = arrivals.size(), median_rank = count - 1 - (count - 1) / 2;
  std::ranges::nth_element(arrivals, arrivals.begin() + static_cast<std::ptrdiff_t>(median_rank), std::greater<>());
  ranked.median = arrivals[median_rank];
  return ranked;
}

// Whether some tile waited for `arrival`: where every tile came on the same
// cycle, none is last.
bool waited_for(const Arrival& arrival, const Ranked& ranked) { return arrival.cycle > ranked.first; }

// The two tiles whose intervals the later pass reads.
struct Compared {
  Member last = {}, median = {};
};

// A barrier as its own arrivals make it, without what the barriers before
// it decide (where its interval starts, and so its share of the chip).
struct Measured {
  Barrier barrier = {};
  Compared compared = {};
  bool shown = false;  // released in the selection's window: the rest is filled only then
};

// Reused by one thread from barrier to barrier.
struct MeasureScratch {
  MatchedBarriers::Block block = {};
  std::vector<Arrival> arrivals = {}, shown = {};
  std::vector<std::uint64_t> waits = {};
};

Measured measure(zp::wire::Profile::Reader root, const Arrivals& gathered, const MatchedBarriers& matched,
                 std::size_t k, const Selection& selection, std::size_t late_tiles_asked, MeasureScratch& scratch) {
  const std::vector<TileArrivals>& tiles = gathered.tiles;
  std::vector<Arrival>& arrivals = scratch.arrivals;
  matched.arrivals_at(k, arrivals, scratch.block);
  const Ranked ranked = rank(arrivals);
  Measured m;
  Barrier& barrier = m.barrier;
  barrier.index = k;
  barrier.first_arrival = ranked.first;
  barrier.release = ranked.last.cycle;
  m.shown = barrier.release >= selection.from && barrier.release < selection.to;
  if (!m.shown) return m;
  barrier.median_arrival = ranked.median.cycle;
  // By order, the walk saw the k-th steps; by epoch, they are read here.
  StepAgreement agree;
  if (!matched.by_epoch()) {
    agree = gathered.by_step[k];
  } else {
    for (const Arrival& a : arrivals) {
      const TileArrivals& t = tiles[a.member.tile_slot];
      const auto step = step_sample(root, t, a.member.position).getStep();
      agree.add(t.report_index, step.getPhase(), step.getEpoch());
    }
  }
  barrier.phase = agree.phase, barrier.epoch = agree.epoch;
  barrier.phases_differ = agree.phases_differ, barrier.epochs_differ = agree.epochs_differ;
  // The shown tiles' waits, and the latest of them that someone waited for.
  std::vector<std::uint64_t>& waits = scratch.waits;
  std::vector<Arrival>& shown = scratch.shown;
  waits.clear();
  shown.clear();
  for (const Arrival& a : arrivals) {
    if (!tiles[a.member.tile_slot].shown) continue;
    waits.push_back(barrier.release - a.cycle);
    barrier.lost_cycles += barrier.release - a.cycle;
    if (waited_for(a, ranked)) shown.push_back(a);
  }
  barrier.tiles = waits.size();
  const auto [p95, p99] = percentiles(waits, std::array<unsigned, 2>{95, 99});
  barrier.wait_p95 = p95;
  barrier.wait_p99 = p99;
  const std::size_t named = std::min(std::max<std::size_t>(late_tiles_asked, 1), shown.size());
  std::ranges::partial_sort(shown, shown.begin() + static_cast<std::ptrdiff_t>(named), std::greater<>());
  for (std::size_t i = 0; i < std::min(late_tiles_asked, named); ++i) {
    const TileArrivals& tile = tiles[shown[i].member.tile_slot];
    barrier.last_tiles.push_back(
        LateTile{.tile = tile.tile,
                 .late_cycles = shown[i].cycle > ranked.median.cycle ? shown[i].cycle - ranked.median.cycle : 0,
                 .report_index = tile.report_index,
                 .sample = tile.steps[shown[i].member.position],
                 .released = shown[i].member.tile_slot == ranked.last.member.tile_slot});
  }
  m.compared = {ranked.last.member, ranked.median.member};
  return m;
}

zp::Result<BarriersFound> analyse(Walk& walk, const Arrivals& gathered, const BarrierOptions& options) {
  const std::vector<TileArrivals>& tiles = gathered.tiles;
  const Selection& selection = walk.selection();
  const bool any_barrier = std::ranges::any_of(tiles, [](const TileArrivals& t) { return !t.arrivals.empty(); });
  const bool any_shown = std::ranges::any_of(tiles, [](const TileArrivals& t) { return t.shown; });
  if (!any_barrier || !any_shown) {
    return BarriersFound(std::unexpected(NoBarriers{
        .none = !any_barrier || !any_shown,
        .message = tiles.empty() ? "the report has no samples: there are no barriers to analyse"
                   : !any_shown
                       ? "no tile with samples is among --tiles"
                       : "no Synchronization step in the report's samples: there are no barriers to analyse"}));
  }
  std::optional<zp::Result<MatchedBarriers>> matching;
  walk.share(1, [&](zp::wire::Profile::Reader root, std::size_t) { matching.emplace(match(root, tiles)); });
  if (!*matching) return BarriersFound(std::unexpected(NoBarriers{.message = matching->error().message()}));
  const MatchedBarriers& matched = **matching;
  BarrierAnalysis analysis;
  analysis.matched_by = matched.by_epoch() ? "epoch" : "order";
  std::uint64_t run_start = std::numeric_limits<std::uint64_t>::max(), run_end = 0;
  for (const TileArrivals& t : tiles) {
    if (!t.shown) continue;
    ++analysis.tiles;
    run_start = std::min(run_start, t.first_start);
    run_end = std::max(run_end, t.last_end);
  }
  analysis.span_cycles = run_end - run_start;
  analysis.all_barriers = matched.size();

  // Each barrier from its own arrivals, blocks of them side by side.
  std::vector<Measured> measured(matched.size());
  const std::size_t block = MatchedBarriers::block_barriers;
  walk.share((matched.size() + block - 1) / block, [&](zp::wire::Profile::Reader root, std::size_t b) {
    MeasureScratch scratch;
    for (std::size_t k = b * block; k < std::min(matched.size(), (b + 1) * block); ++k) {
      measured[k] = measure(root, gathered, matched, k, selection, options.late_tiles, scratch);
    }
  });
  // Then in order: each interval starts at the release before it.
  std::vector<Compared> compared;
  std::uint64_t previous_release = 0;  // the run's start
  for (std::size_t k = 0; k < measured.size(); ++k) {
    Measured& m = measured[k];
    if (k != 0 && m.barrier.first_arrival < previous_release && analysis.early_barriers++ == 0) {
      analysis.first_early = k;
    }
    const std::uint64_t interval_start = previous_release;
    previous_release = m.barrier.release;
    if (!m.shown) continue;
    Barrier& barrier = m.barrier;
    barrier.interval_start = interval_start;
    const double chip = static_cast<double>(barrier.tiles) * static_cast<double>(barrier.release - interval_start);
    barrier.lost_share = chip == 0 ? 0.0 : static_cast<double>(barrier.lost_cycles) / chip;
    compared.push_back(m.compared);
    analysis.barriers.push_back(std::move(barrier));
  }
  measured = {};

  // The later pass: the releasing and the median tile's intervals of each
  // barrier kept, and the tail of the run after the last release. Each
  // stretch of the critical path keeps its cycles by kernel.
  std::vector<std::unordered_map<std::string_view, std::uint64_t>> stretches(analysis.barriers.size() + 1);
  walk.share(analysis.barriers.size(), [&](zp::wire::Profile::Reader root, std::size_t i) {
    Barrier& barrier = analysis.barriers[i];
    const TileArrivals& last = tiles[compared[i].last.tile_slot];
    const TileArrivals& median = tiles[compared[i].median.tile_slot];
    const std::uint32_t at = compared[i].last.position, median_at = compared[i].median.position;
    const CyclesByWork late_work =
        interval_work(root, walk.texts(), last, at, barrier.interval_start, barrier.release, last.steps[at]);
    const CyclesByWork median_work = interval_work(root, walk.texts(), median, median_at, barrier.interval_start,
                                                   median.arrivals[median_at], median.steps[median_at]);
    if (barrier.release > barrier.first_arrival) barrier.cause = late_cause(late_work, median_work);
    for (const auto& [key, cycles] : late_work) stretches[i][key.first] += cycles;
  });
  for (const Barrier& barrier : analysis.barriers) {
    analysis.lost_cycles += barrier.lost_cycles;
    analysis.what_if_cycles += barrier.spread();
    analysis.path_cycles += barrier.release - barrier.interval_start;
  }
  // The tail: after the last release, the tile of the chip that ends last.
  if (!analysis.barriers.empty() && analysis.barriers.back().index + 1 == analysis.all_barriers) {
    const std::uint64_t last_release = analysis.barriers.back().release;
    const TileArrivals& tail = *std::ranges::max_element(tiles, {}, &TileArrivals::last_end);
    if (tail.last_end > last_release) {
      analysis.path_cycles += tail.last_end - last_release;
      walk.share(1, [&](zp::wire::Profile::Reader root, std::size_t) {
        const auto samples = root.getTiles()[static_cast<capnp::uint>(tail.report_index)].getSamples();
        // From its last Synchronization step (the tile's last arrival) to its end.
        const auto after = static_cast<std::uint32_t>(tail.arrivals.size());
        const CyclesByWork work =
            interval_work(root, walk.texts(), tail, after, last_release, tail.last_end, samples.size());
        for (const auto& [key, cycles] : work) stretches.back()[key.first] += cycles;
      });
    }
  }
  std::unordered_map<std::string_view, std::vector<std::uint64_t>> by_kernel;
  for (const auto& stretch : stretches) {
    for (const auto& [kernel, cycles] : stretch) by_kernel[kernel].push_back(cycles);
  }
  for (auto& [kernel, cycles] : by_kernel) {
    PathKernel& k = analysis.path_by_kernel.emplace_back(PathKernel{.kernel = std::string(kernel)});
    for (const std::uint64_t c : cycles) k.cycles += c;
    k.stretches = cycles.size();
    const auto [p50, p95, p99] = percentiles(cycles, std::array<unsigned, 3>{50, 95, 99});
    k.stretch_p50 = p50, k.stretch_p95 = p95, k.stretch_p99 = p99;
  }
  std::ranges::sort(analysis.path_by_kernel, [](const PathKernel& a, const PathKernel& b) {
    return a.cycles != b.cycles ? a.cycles > b.cycles : a.kernel < b.kernel;
  });
  return BarriersFound(std::move(analysis));
}

}  // namespace

void StepAgreement::add(std::size_t index, std::uint32_t p, std::uint32_t e) {
  if (from_index == no_index) {
    from_index = index, phase = p, epoch = e;
    return;
  }
  phases_differ = phases_differ || p != phase;
  epochs_differ = epochs_differ || e != epoch;
  if (index < from_index) from_index = index, phase = p, epoch = e;
}

void StepAgreement::merge(const StepAgreement& later) {
  if (later.from_index == no_index) return;
  phases_differ = phases_differ || later.phases_differ;
  epochs_differ = epochs_differ || later.epochs_differ;
  add(later.from_index, later.phase, later.epoch);
}

void BarrierArrivals::Partial::begin(const TileSamples& tile) {
  arrivals.tiles.push_back(TileArrivals{.tile = tile.physical_tile(),
                                        .report_index = tile.index(),
                                        .shown = tile.selected(),
                                        .has_samples = true,
                                        .first_start = tile.first_start()});
}

void BarrierArrivals::Partial::sample(const TileSamples& tile, const PlacedSample& sample) {
  TileArrivals& mine = arrivals.tiles.back();
  mine.last_end = std::max(mine.last_end, sample.end);
  const auto& step = sample.step();
  if (static_cast<zp::ProfileStepKind>(step.getKind()) != synchronization) return;
  const std::size_t k = mine.arrivals.size();
  if (arrivals.by_step.size() <= k) arrivals.by_step.resize(k + 1);
  arrivals.by_step[k].add(tile.index(), step.getPhase(), step.getEpoch());
  mine.arrivals.push_back(sample.start);
  mine.steps.push_back(sample.index);
}

void BarrierArrivals::Partial::end(const TileSamples&) {
  // Grown by doubling while walked; kept at their size (most of the memory this takes).
  arrivals.tiles.back().arrivals.shrink_to_fit();
  arrivals.tiles.back().steps.shrink_to_fit();
}

void BarrierArrivals::Partial::merge(Partial&& later) {
  Arrivals& into = arrivals;
  Arrivals& from = later.arrivals;
  if (into.tiles.empty()) {
    into.tiles = std::move(from.tiles);
  } else {
    into.tiles.insert(into.tiles.end(), std::make_move_iterator(from.tiles.begin()),
                      std::make_move_iterator(from.tiles.end()));
  }
  if (into.by_step.size() < from.by_step.size()) into.by_step.resize(from.by_step.size());
  for (std::size_t k = 0; k < from.by_step.size(); ++k) into.by_step[k].merge(from.by_step[k]);
}

zp::Result<BarriersFound> analyse_arrivals(Walk& walk, Arrivals&& arrivals, const BarrierOptions& options) {
  return detail::catching([&] { return analyse(walk, arrivals, options); });
}

zp::Result<BarriersFound> analyse_barriers(Walk& walk, const BarrierOptions& options) {
  return detail::catching([&]() -> zp::Result<BarriersFound> {
    auto [arrivals] = walk.run(BarrierArrivals{});
    return analyse(walk, arrivals, options);
  });
}

zp::Result<BarrierTable> barrier_table(Walk& walk) {
  return detail::catching([&]() -> zp::Result<BarrierTable> {
    auto [gathered] = walk.run(BarrierArrivals{});
    BarrierTable table;
    std::optional<zp::Result<MatchedBarriers>> matching;
    // With a reader of the message: each row's epoch is read from its step.
    walk.share(1, [&](zp::wire::Profile::Reader root, std::size_t) {
      matching.emplace(match(root, gathered.tiles));
      if (!*matching) return;
      const MatchedBarriers& matched = **matching;
      MatchedBarriers::Block block;
      std::vector<Arrival> arrivals, ranked_copy;
      for (std::size_t k = 0; k < matched.size(); ++k) {
        matched.arrivals_at(k, arrivals, block);  // tiles in report order
        ranked_copy = arrivals;
        const Ranked ranked = rank(ranked_copy);
        for (const Arrival& a : arrivals) {
          table.barrier.push_back(static_cast<std::uint32_t>(k));
          table.tile.push_back(a.tile);
          table.epoch.push_back(
              step_sample(root, gathered.tiles[a.member.tile_slot], a.member.position).getStep().getEpoch());
          table.arrival.push_back(a.cycle);
          table.wait.push_back(ranked.last.cycle - a.cycle);
          table.last.push_back(a.member.tile_slot == ranked.last.member.tile_slot && waited_for(a, ranked) ? 1 : 0);
        }
      }
    });
    if (!*matching) return std::unexpected(matching->error());
    return table;
  });
}

zp::Result<BarriersFound> analyse_barriers(const zp::ProfileReportView& report, const Timeline& timeline,
                                           const BarrierOptions& options, const WalkOptions& walk_options) {
  return detail::catching([&]() -> zp::Result<BarriersFound> {
    Walk walk(report, timeline, walk_options);
    return analyse_barriers(walk, options);
  });
}

bool BarrierArrivals::wants(const TileSamples& tile) const { return tile.size() != 0; }

}  // namespace zeb::profile
