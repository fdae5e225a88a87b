#include "profile/barrier_analysis.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "profile/sample_walk.hpp"
#include "util/work_sharing.hpp"

namespace zebpkg {

namespace zp = zeb::package;

namespace {

constexpr auto synchronization = zp::ProfileStepKind::Synchronization;

// One tile's Synchronization steps, in order: where each arrived and which
// sample it is (so that the second pass reads only the intervals it needs).
// 12 bytes a barrier a tile.
struct TileArrivals {
  std::uint32_t tile = 0;
  std::size_t report_index = 0;
  bool shown = false;
  bool has_samples = false;
  std::uint64_t first_start = 0, last_end = 0;
  std::vector<std::uint64_t> arrivals = {};
  std::vector<std::uint32_t> steps = {};  // sample indices
};

// What the tiles' k-th steps say of their phase and epoch: the value of
// the first tile in report order, and whether any other differs.
struct StepAgreement {
  std::size_t from_index = std::numeric_limits<std::size_t>::max();
  std::uint32_t phase = 0, epoch = 0;
  bool phases_differ = false, epochs_differ = false;

  void add(std::size_t index, std::uint32_t p, std::uint32_t e) {
    if (from_index == std::numeric_limits<std::size_t>::max()) {
      from_index = index, phase = p, epoch = e;
      return;
    }
    phases_differ = phases_differ || p != phase;
    epochs_differ = epochs_differ || e != epoch;
    if (index < from_index) from_index = index, phase = p, epoch = e;
  }
  void merge(const StepAgreement& other) {
    if (other.from_index == std::numeric_limits<std::size_t>::max()) return;
    phases_differ = phases_differ || other.phases_differ;
    epochs_differ = epochs_differ || other.epochs_differ;
    add(other.from_index, other.phase, other.epoch);
  }
};

// A tile's place at a barrier: the tile, and which of its steps it is.
struct Member {
  std::uint32_t tile_slot = 0;  // into the TileArrivals
  std::uint32_t position = 0;   // into its arrivals
};

// The two tiles whose intervals the second pass reads.
struct Compared {
  Member last = {}, median = {};
};

// The cycles of a tile's samples within [from, to), by kernel and operation:
// the samples from its previous Synchronization step up to this one.
using CyclesByWork = std::unordered_map<std::pair<std::string_view, std::string_view>, std::uint64_t,
                                        decltype([](const std::pair<std::string_view, std::string_view>& key) {
                                          const std::hash<std::string_view> hash;
                                          return hash(key.first) * 31 + hash(key.second);
                                        })>;

CyclesByWork interval_work(zp::wire::Profile::Reader root, const TileArrivals& tile, std::uint32_t position,
                           std::uint64_t from, std::uint64_t to, std::size_t end_sample) {
  CyclesByWork work;
  const auto samples = root.getTiles()[static_cast<capnp::uint>(tile.report_index)].getSamples();
  std::size_t index = position == 0 ? 0 : tile.steps[position - 1];
  std::uint64_t start = position == 0 ? tile.first_start : tile.arrivals[position - 1];
  std::uint32_t previous = samples[static_cast<capnp::uint>(index)].getStartCycle();
  for (; index < end_sample; ++index) {
    const auto sample = samples[static_cast<capnp::uint>(index)];
    const std::uint32_t raw = sample.getStartCycle();
    start += static_cast<std::uint32_t>(raw - previous);
    previous = raw;
    const std::uint64_t end = start + static_cast<std::uint32_t>(sample.getEndCycle() - raw);
    const std::uint64_t a = std::max(start, from), b = std::min(end, to);
    if (a >= b) continue;
    const auto step = sample.getStep();
    work[{text_of(step.getKernel()), text_of(step.getOperation())}] += b - a;
  }
  return work;
}

// The kernel and operation the late tile did most more of than the median one.
std::optional<LateCause> late_cause(const CyclesByWork& late, const CyclesByWork& median) {
  std::optional<LateCause> cause;
  std::pair<std::string_view, std::string_view> best_key;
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

// A tile's arrival at a barrier, ordered by cycle, then tile number (so
// that every run names the same tiles).
struct Arrival {
  std::uint64_t cycle = 0;
  std::uint32_t tile = 0;
  Member member = {};
  bool operator>(const Arrival& other) const { return cycle != other.cycle ? cycle > other.cycle : tile > other.tile; }
};

// Which tiles' steps make each barrier: every tile's k-th where all pass
// the same number (nothing stored), else those of one epoch.
class MatchedBarriers {
 public:
  MatchedBarriers(std::vector<std::uint32_t> slots, zp::BarrierMatching matching)
      : slots_(std::move(slots)), matching_(std::move(matching)) {}
  [[nodiscard]] std::size_t size() const { return matching_.size(); }
  [[nodiscard]] bool by_epoch() const { return matching_.matched_by_epoch(); }

  // The arrivals at barrier k, asked for in order. Where every tile passes
  // each barrier, the next few barriers' are gathered tile by tile: a tile's
  // arrivals lie together, a barrier's across every tile.
  void arrivals_at(std::size_t k, const std::vector<TileArrivals>& tiles, std::vector<Arrival>& out) {
    out.clear();
    if (by_epoch()) {
      for (const zp::BarrierMember& m : matching_.by_epoch[k]) {
        const Member member{slots_[m.tile], m.step};
        out.push_back({tiles[member.tile_slot].arrivals[m.step], tiles[member.tile_slot].tile, member});
      }
      return;
    }
    if (k < block_start_ || k >= block_start_ + block_barriers) gather(k, tiles);
    const std::uint64_t* row = block_.data() + (k - block_start_) * slots_.size();
    for (std::size_t j = 0; j < slots_.size(); ++j) {
      out.push_back({row[j], tiles[slots_[j]].tile, {slots_[j], static_cast<std::uint32_t>(k)}});
    }
  }

 private:
  static constexpr std::size_t block_barriers = 64;
  void gather(std::size_t k, const std::vector<TileArrivals>& tiles) {
    block_start_ = k;
    const std::size_t barriers = std::min(block_barriers, matching_.count - k), width = slots_.size();
    block_.resize(barriers * width);
    for (std::size_t j = 0; j < width; ++j) {
      const std::uint64_t* from = tiles[slots_[j]].arrivals.data() + k;
      for (std::size_t b = 0; b < barriers; ++b) block_[b * width + j] = from[b];
    }
  }

  std::vector<std::uint32_t> slots_;  // the tiles that take part
  zp::BarrierMatching matching_;
  std::size_t block_start_ = std::numeric_limits<std::size_t>::max() / 2;
  std::vector<std::uint64_t> block_;  // block_barriers barriers' arrivals, a row each
};

// The tiles that take part and how their steps make barriers (the
// library's rule), or why they cannot be matched.
zp::Result<MatchedBarriers> match(zp::wire::Profile::Reader root, const std::vector<TileArrivals>& tiles) {
  std::vector<std::uint32_t> slots;
  std::vector<zp::TileSynchronizations> taking_part;
  for (std::uint32_t slot = 0; slot < tiles.size(); ++slot) {
    if (!tiles[slot].shown || !tiles[slot].has_samples) continue;
    slots.push_back(slot);
    taking_part.push_back({tiles[slot].tile, tiles[slot].arrivals.size()});
  }
  // Epochs are read from the steps the first pass found, only where needed.
  auto matching = zp::match_barriers(taking_part, [&](std::size_t i, std::uint32_t k) {
    const TileArrivals& tile = tiles[slots[i]];
    return root.getTiles()[static_cast<capnp::uint>(tile.report_index)]
        .getSamples()[tile.steps[k]]
        .getStep()
        .getEpoch();
  });
  if (!matching) return std::unexpected(matching.error());
  return MatchedBarriers(std::move(slots), *std::move(matching));
}

}  // namespace

std::expected<BarrierAnalysis, NoBarriers> analyse_barriers(const zp::ProfileReportView& report,
                                                            const TraceFilter& filter, std::size_t late_tiles,
                                                            OddSamples* odd) {
  const auto report_tiles = report.tiles();
  std::vector<TileArrivals> tiles(report_tiles.size());
  std::uint64_t origin = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < report_tiles.size(); ++i) {
    const zp::TileProfileRef tile = report_tiles[i];
    tiles[i].tile = tile.physical_tile;
    tiles[i].report_index = i;
    tiles[i].shown = filter.shows_tile(tile.physical_tile);
    if (!tile.samples.empty()) origin = std::min<std::uint64_t>(origin, tile.samples[0].start_cycle);
  }
  if (origin == std::numeric_limits<std::uint64_t>::max()) origin = 0;

  // First pass: every shown tile's arrivals, and what its steps say of phases and epochs.
  WorkerReaders readers(report);
  std::array<std::vector<StepAgreement>, 2> agreement;
  share_out(tiles.size(), [&](int worker, std::size_t index) {
    TileArrivals& tile = tiles[index];
    if (!tile.shown) return;
    std::vector<StepAgreement>& agree = agreement[static_cast<std::size_t>(worker)];
    std::uint32_t place = 0;
    walk_sample_times(
        readers.root(worker), index,
        [&](const SampleTimes& sample) {
          if (!tile.has_samples) tile.first_start = sample.start, tile.has_samples = true;
          tile.last_end = std::max(tile.last_end, sample.end);
          const auto step = sample.sample.getStep();
          if (static_cast<zp::ProfileStepKind>(step.getKind()) == synchronization) {
            const std::size_t k = tile.arrivals.size();
            if (agree.size() <= k) agree.resize(k + 1);
            agree[k].add(index, step.getPhase(), step.getEpoch());
            tile.arrivals.push_back(sample.start);
            tile.steps.push_back(place);
          }
          ++place;
        },
        odd);
    // Grown by doubling while walked; kept at their size (most of the memory this takes).
    tile.arrivals.shrink_to_fit();
    tile.steps.shrink_to_fit();
  });
  if (agreement[0].size() < agreement[1].size()) std::swap(agreement[0], agreement[1]);
  for (std::size_t k = 0; k < agreement[1].size(); ++k) agreement[0][k].merge(agreement[1][k]);

  const bool any_samples = std::ranges::any_of(report_tiles, [](const auto& t) { return !t.samples.empty(); });
  const bool any_shown = std::ranges::any_of(tiles, [](const TileArrivals& t) { return t.shown && t.has_samples; });
  const bool any_barrier = std::ranges::any_of(tiles, [](const TileArrivals& t) { return !t.arrivals.empty(); });
  if (!any_barrier) {
    return std::unexpected(NoBarriers{
        .none = true,
        .message = !any_samples ? "the report has no samples: there are no barriers to analyse"
                   : !any_shown ? "no tile with samples is among --tiles"
                                : "no Synchronization step in the report's samples (of the tiles chosen): there are "
                                  "no barriers to analyse"});
  }

  BarrierAnalysis analysis;
  const auto root = readers.root(0);
  auto matching = match(root, tiles);
  if (!matching) return std::unexpected(NoBarriers{.message = matching.error().message()});
  MatchedBarriers& matched = *matching;
  analysis.matched_by = matched.by_epoch() ? "epoch" : "order";
  std::uint64_t run_start = std::numeric_limits<std::uint64_t>::max(), run_end = 0;
  for (const TileArrivals& t : tiles) {
    if (!t.shown || !t.has_samples) continue;
    ++analysis.tiles;
    run_start = std::min(run_start, t.first_start);
    run_end = std::max(run_end, t.last_end);
  }
  analysis.span_cycles = run_end - run_start;
  analysis.all_barriers = matched.size();

  // Each barrier: its first, median and last arrivals, the last few in
  // order (ties by tile number, so that every run names the same tiles):
  // a partial sort, as only those are needed.
  std::vector<Compared> compared;
  std::uint64_t previous_release = run_start;
  std::vector<Arrival> arrivals;
  std::vector<std::uint64_t> waits;
  for (std::size_t k = 0; k < matched.size(); ++k) {
    matched.arrivals_at(k, tiles, arrivals);
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
    for (const Arrival& arrival : arrivals) first = std::min(first, arrival.cycle);
    // Latest first: the last few sorted, then the median among the rest.
    const std::size_t count = arrivals.size(), named = std::min(std::max<std::size_t>(late_tiles, 1), count);
    const std::size_t median_rank = count - 1 - (count - 1) / 2;  // the lower median, counted from the latest
    std::ranges::partial_sort(arrivals, arrivals.begin() + static_cast<std::ptrdiff_t>(named), std::greater<>());
    if (median_rank >= named) {
      std::ranges::nth_element(arrivals.begin() + static_cast<std::ptrdiff_t>(named),
                               arrivals.begin() + static_cast<std::ptrdiff_t>(median_rank), arrivals.end(),
                               std::greater<>());
    }
    const std::uint64_t release = arrivals.front().cycle;
    const Arrival median = arrivals[median_rank];
    Barrier barrier{.index = k,
                    .tiles = count,
                    .interval_start = previous_release - origin,
                    .first_arrival = first - origin,
                    .median_arrival = median.cycle - origin,
                    .release = release - origin};
    // By order, the first pass saw the k-th steps; by epoch, they are read here.
    StepAgreement agree;
    if (!matched.by_epoch()) {
      agree = agreement[0][k];
    } else {
      for (const auto& [cycle, number, m] : arrivals) {
        const TileArrivals& t = tiles[m.tile_slot];
        const auto step =
            root.getTiles()[static_cast<capnp::uint>(t.report_index)].getSamples()[t.steps[m.position]].getStep();
        agree.add(t.report_index, step.getPhase(), step.getEpoch());
      }
    }
    barrier.phase = agree.phase, barrier.epoch = agree.epoch;
    barrier.phases_differ = agree.phases_differ, barrier.epochs_differ = agree.epochs_differ;
    waits.clear();
    for (const Arrival& arrival : arrivals) {
      barrier.lost_cycles += release - arrival.cycle;
      waits.push_back(release - arrival.cycle);
    }
    barrier.wait_p95 = percentile(waits, 95);
    barrier.wait_p99 = percentile(waits, 99);
    const double chip = static_cast<double>(count) * static_cast<double>(release - previous_release);
    barrier.lost_share = chip == 0 ? 0.0 : static_cast<double>(barrier.lost_cycles) / chip;
    for (std::size_t i = 0; i < std::min(late_tiles, count); ++i) {
      const TileArrivals& tile = tiles[arrivals[i].member.tile_slot];
      barrier.last_tiles.push_back(LateTile{.tile = tile.tile,
                                            .late_cycles = arrivals[i].cycle - median.cycle,
                                            .report_index = tile.report_index,
                                            .sample = tile.steps[arrivals[i].member.position]});
    }
    if (k != 0 && first < previous_release && analysis.early_barriers++ == 0) analysis.first_early = k;
    previous_release = release;
    if (release < filter.from || release >= filter.to) continue;
    compared.push_back({arrivals.front().member, median.member});
    analysis.barriers.push_back(std::move(barrier));
  }

  // Second pass: the last and the median tile's intervals of each barrier
  // kept, and the tail of the run after the last release. Each stretch of
  // the critical path keeps its cycles by kernel.
  std::vector<std::unordered_map<std::string_view, std::uint64_t>> stretches(analysis.barriers.size() + 1);
  share_out(analysis.barriers.size(), [&](int worker, std::size_t i) {
    Barrier& barrier = analysis.barriers[i];
    const auto reader = readers.root(worker);
    const std::uint64_t from = barrier.interval_start + origin, release = barrier.release + origin;
    const TileArrivals& last = tiles[compared[i].last.tile_slot];
    const TileArrivals& median = tiles[compared[i].median.tile_slot];
    const CyclesByWork late_work =
        interval_work(reader, last, compared[i].last.position, from, release, last.steps[compared[i].last.position]);
    const CyclesByWork median_work =
        interval_work(reader, median, compared[i].median.position, from, median.arrivals[compared[i].median.position],
                      median.steps[compared[i].median.position]);
    barrier.cause = late_cause(late_work, median_work);
    for (const auto& [key, cycles] : late_work) stretches[i][key.first] += cycles;
  });
  for (const Barrier& barrier : analysis.barriers) {
    analysis.lost_cycles += barrier.lost_cycles;
    analysis.what_if_cycles += barrier.spread();
    analysis.path_cycles += barrier.release - barrier.interval_start;
  }
  // The tail: after the last release, the tile that ends last.
  if (!analysis.barriers.empty() && analysis.barriers.back().index + 1 == matched.size()) {
    const std::uint64_t last_release = analysis.barriers.back().release + origin;
    const auto ends_last = std::ranges::max_element(
        tiles, {}, [](const TileArrivals& t) { return t.shown && t.has_samples ? t.last_end : 0; });
    const TileArrivals& tail = *ends_last;
    if (tail.last_end > last_release) {
      analysis.path_cycles += tail.last_end - last_release;
      const auto samples = root.getTiles()[static_cast<capnp::uint>(tail.report_index)].getSamples();
      // From its last Synchronization step (the tile's last arrival) to its end.
      const std::uint32_t after = static_cast<std::uint32_t>(tail.arrivals.size());
      const CyclesByWork work = interval_work(root, tail, after, last_release, tail.last_end, samples.size());
      for (const auto& [key, cycles] : work) stretches.back()[key.first] += cycles;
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
    k.stretch_p50 = percentile(cycles, 50), k.stretch_p95 = percentile(cycles, 95);
    k.stretch_p99 = percentile(cycles, 99);
  }
  std::ranges::sort(analysis.path_by_kernel, [](const PathKernel& a, const PathKernel& b) {
    return a.cycles != b.cycles ? a.cycles > b.cycles : a.kernel < b.kernel;
  });
  return analysis;
}

}  // namespace zebpkg
