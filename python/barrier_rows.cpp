/*
 * Turns a profile report into per-tile barrier columns in two passes. The first gathers each
 * sampled tile's arrivals, has the library match them into barriers and counts the rows; the
 * second writes that many values into arrays the caller provides. Both must branch the same way on
 * whether the matching went by epoch, or the count and the writes disagree.
 */
#include "barrier_rows.hpp"

#include <algorithm>

namespace zeb::python {

namespace zp = zeb::package;

zp::Result<BarrierRows> BarrierRows::read(const zp::ProfileReportView& view) {
  BarrierRows rows;
  std::vector<std::size_t> report_index;
  std::vector<std::vector<std::uint32_t>> steps;  // each arrival's sample, for epochs
  std::vector<zp::TileSynchronizations> taking_part;
  const auto tiles = view.tiles();
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const zp::TileProfileRef tile = tiles[t];
    if (tile.samples.empty()) continue;
    Tile& arrivals = rows.tiles_.emplace_back(Tile{.physical_tile = tile.physical_tile});
    std::vector<std::uint32_t>& tile_steps = steps.emplace_back();
    // Each start is the previous one plus the forward difference, as the counter wraps at 2^32.
    std::uint64_t start = 0;
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < tile.samples.size(); ++i) {
      const zp::CycleSampleRef sample = tile.samples[i];
      // Runs for samples of other kinds too, so that `previous` is always the neighbouring sample.
      // From 4294967290 to 5 the unsigned difference is 11.
      start = i == 0 ? sample.start_cycle : start + static_cast<std::uint32_t>(sample.start_cycle - previous);
      previous = sample.start_cycle;
      if (sample.step.kind != zp::ProfileStepKind::Synchronization) continue;
      arrivals.arrivals.push_back(start);
      tile_steps.push_back(i);
    }
    // Tiles without samples are skipped, so positions here differ from the report's: with tiles 0
    // and 2 sampled, position 1 maps to 2.
    report_index.push_back(t);
    taking_part.push_back({tile.physical_tile, arrivals.arrivals.size()});
  }
  auto matching = zp::match_barriers(taking_part, [&](std::size_t i, std::uint32_t k) {
    return tiles[report_index[i]].samples[steps[i][k]].step.epoch;
  });
  if (!matching) return std::unexpected(matching.error());
  rows.matching_ = *std::move(matching);
  if (rows.matching_.matched_by_epoch()) {
    for (const auto& members : rows.matching_.by_epoch) rows.rows_ += members.size();
  } else {
    rows.rows_ = rows.matching_.count * rows.tiles_.size();
  }
  return rows;
}

void BarrierRows::fill(std::uint32_t* barrier, std::uint32_t* tile, std::uint64_t* arrival, std::uint64_t* wait) const {
  std::vector<zp::BarrierMember> members;
  std::size_t row = 0;
  for (std::size_t k = 0; k < matching_.size(); ++k) {
    members.clear();
    if (matching_.matched_by_epoch()) {
      members = matching_.by_epoch[k];
    } else {
      // Without epochs, barrier k is simply every tile's k-th arrival.
      for (std::uint32_t t = 0; t < tiles_.size(); ++t) members.push_back({t, static_cast<std::uint32_t>(k)});
    }
    // The release is the maximum, so the unsigned subtraction below cannot wrap: arrivals 100,
    // 140, 120 give waits 40, 0, 20.
    std::uint64_t release = 0;
    for (const zp::BarrierMember& m : members) release = std::max(release, tiles_[m.tile].arrivals[m.step]);
    for (const zp::BarrierMember& m : members) {
      const std::uint64_t at = tiles_[m.tile].arrivals[m.step];
      barrier[row] = static_cast<std::uint32_t>(k);
      tile[row] = tiles_[m.tile].physical_tile;
      arrival[row] = at;
      wait[row] = release - at;
      ++row;
    }
  }
}

}  // namespace zeb::python
