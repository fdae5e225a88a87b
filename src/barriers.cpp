/*
 * Matches the Synchronization steps of several tiles into barriers. When every tile passes the
 * same number, that count alone is the result and no epoch is asked for. Otherwise each step's
 * epoch is fetched through the caller's callback, and steps sharing an epoch become one barrier.
 * Failures, including exceptions from the callback, come back as error results.
 */
#include <zeb/package/barriers.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/message_io.hpp"

namespace zeb::package {

namespace {

// "tile 105 passes 2; 7 tiles pass 3 (tile 0, ...)": who passes how many.
std::string counts_text(std::span<const TileSynchronizations> tiles) {
  // The map is ordered, so the groups are listed from the fewest steps to the most; a group's
  // first tile in input order stands for it.
  std::map<std::size_t, std::vector<std::uint32_t>> by_count;
  for (const TileSynchronizations& t : tiles) by_count[t.steps].push_back(t.physical_tile);
  std::vector<std::string> parts;
  for (const auto& [count, numbers] : by_count) {
    parts.push_back(numbers.size() == 1
                        ? fmt::format("tile {} passes {}", numbers[0], count)
                        : fmt::format("{} tiles pass {} (tile {}, ...)", numbers.size(), count, numbers[0]));
  }
  return fmt::format("{}", fmt::join(parts, "; "));
}

// The epoch `epoch_of` gives tile `i`'s step `k`; what it throws becomes the
// matching's error, since no exception leaves the library.
Result<std::uint32_t> epoch_asked(StepEpoch epoch_of, std::span<const TileSynchronizations> tiles, std::size_t i,
                                  std::uint32_t k) {
  const auto failed = [&](std::string_view why) {
    return invalid(fmt::format("the epoch of tile {}'s Synchronization step {} could not be read: {}",
                               tiles[i].physical_tile, k, why));
  };
  // bad_alloc must be caught before its base std::exception, or it would be reported as a failed
  // read.
  try {
    return epoch_of(i, k);
  } catch (const std::bad_alloc&) {
    return std::unexpected(internal::out_of_memory());
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("it threw an object that is not an exception");
  }
}

}  // namespace

Result<BarrierMatching> match_barriers(std::span<const TileSynchronizations> tiles, StepEpoch epoch_of) try {
  BarrierMatching matching;
  if (tiles.empty()) return matching;
  matching.count = tiles.front().steps;
  if (std::ranges::all_of(tiles, [&](const TileSynchronizations& t) { return t.steps == matching.count; })) {
    return matching;
  }
  // Zero marks the counts as unequal; the barriers are then in by_epoch. Tiles with epochs {3, 7}
  // and {7} give [(0,0)] and [(0,1), (1,0)], each pair being the index in `tiles` and the step.
  matching.count = 0;
  std::map<std::uint32_t, std::vector<BarrierMember>> by_epoch;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    std::optional<std::uint32_t> previous;
    for (std::uint32_t k = 0; k < tiles[i].steps; ++k) {
      const Result<std::uint32_t> asked = epoch_asked(epoch_of, tiles, i, k);
      if (!asked) return std::unexpected(asked.error());
      const std::uint32_t epoch = *asked;
      // Strictly rising epochs keep a tile from joining the same barrier twice.
      if (previous && epoch <= *previous) {
        return invalid(
            fmt::format("tiles pass different numbers of barriers ({}), and tile {}'s Synchronization steps "
                        "do not have rising epochs ({} after {}), so the barriers cannot be matched",
                        counts_text(tiles), tiles[i].physical_tile, epoch, *previous));
      }
      previous = epoch;
      by_epoch[epoch].push_back({static_cast<std::uint32_t>(i), k});
    }
  }
  // Map order puts the barriers in ascending epoch; the epoch numbers themselves are dropped.
  for (auto& [epoch, members] : by_epoch) matching.by_epoch.push_back(std::move(members));
  return matching;
} catch (const std::bad_alloc&) {
  return std::unexpected(internal::out_of_memory());
}

}  // namespace zeb::package
