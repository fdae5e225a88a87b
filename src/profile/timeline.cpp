/*
 * Places a report's tiles, whose 32-bit cycle counters can wrap, on one shared time axis. of()
 * takes each tile's first counter relative to the first one found, shifts the results so that the
 * earliest is zero, and notes a tile number named twice. measured() builds on that: it walks the
 * samples with the finished timeline to fill in the span and the odd samples. Both ask the report
 * whether it is intact only after reading it, and return its error in place of a timeline if it is
 * not.
 */
#include <zeb/profile/timeline.hpp>

#include <zeb/profile/span.hpp>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include <zeb/profile/catching.hpp>

namespace zeb::profile {

namespace zp = zeb::package;

zp::Result<Timeline> Timeline::of(const zp::ProfileReportView& report) {
  try {
    Timeline timeline;
    const auto tiles = report.tiles();
    std::vector<std::int64_t> placed(tiles.size(), 0);
    std::vector<std::uint32_t> numbers;
    numbers.reserve(tiles.size());
    std::optional<std::uint32_t> reference;  // the first tile's first counter
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const zp::TileProfileRef tile = tiles[i];
      numbers.push_back(tile.physical_tile);
      if (tile.samples.empty()) continue;
      const std::uint32_t counter = tile.samples[0].start_cycle;
      if (!reference) reference = counter;
      // The signed difference: nearest, before or after, within half the range.
      placed[i] = static_cast<std::int32_t>(counter - *reference);
      // With a reference of 0xFFFFFFF0, counters 0x10 and 0xFFFFFFE0 are placed at 32 and -16, so
      // the three first starts become 16, 48 and 0.
      if (placed[i] < earliest) {
        earliest = placed[i];
        timeline.origin_counter_ = counter;
      }
    }
    timeline.has_samples_ = reference.has_value();
    timeline.first_starts_.resize(tiles.size(), 0);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      if (!tiles[i].samples.empty()) timeline.first_starts_[i] = static_cast<std::uint64_t>(placed[i] - earliest);
    }
    // The number whose second naming comes first in report order.
    std::vector<std::pair<std::uint32_t, std::size_t>> by_number;
    by_number.reserve(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) by_number.emplace_back(numbers[i], i);
    std::sort(by_number.begin(), by_number.end());
    std::size_t second_naming = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 1; i < by_number.size(); ++i) {
      // Only the second entry in a run of equal numbers is weighed. For tiles 5, 7, 7, 5 the
      // second namings are at 3 and 2, so 7 is kept.
      if (by_number[i].first == by_number[i - 1].first && (i < 2 || by_number[i - 2].first != by_number[i].first) &&
          by_number[i].second < second_naming) {
        second_naming = by_number[i].second;
        timeline.repeated_tile_ = by_number[i].first;
      }
    }
    if (zp::Result<void> intact = report.intact(); !intact) return std::unexpected(std::move(intact.error()));
    return timeline;
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::out_of_memory());
  }
}

zp::Result<Timeline> Timeline::measured(const zp::ProfileReportView& report, unsigned threads) {
  zp::Result<Timeline> timeline = of(report);
  if (!timeline) return timeline;
  zp::Result<void> walked = detail::catching([&]() -> zp::Result<void> {
    Walk walk(report, *timeline, {.threads = threads});
    timeline->span_ = std::get<0>(walk.run(SpanSink{}));
    timeline->odd_ = walk.odd_samples();
    return {};
  });
  // Asked before the walk's own error is looked at, so a report that is not intact is named as the
  // cause.
  if (zp::Result<void> intact = report.intact(); !intact) return std::unexpected(std::move(intact.error()));
  if (!walked) return std::unexpected(std::move(walked.error()));
  return timeline;
}

std::string repeated_tile_text(std::uint32_t tile) {
  return "tile " + std::to_string(tile) +
         " is named by more than one of the report's tiles, which no run gives: each is read as a tile of its own";
}

}  // namespace zeb::profile
