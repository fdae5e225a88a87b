// The union of stretches of addresses, each address once: what the bytes
// used by a tile or a binding are, and what the memory map colours. Where
// stretches overlap, the one of lowest rank is on top (the map's precedence;
// a plain union ranks them all alike).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zebpkg {

// Calls `piece(begin, end, rank)` for each stretch of addresses that some
// of `stretches` (each with a `begin` and an `end`, [begin, end)) cover, in
// address order, with the lowest `rank_of(s)` (below `ranks`) among those
// over it: each covered address in exactly one piece, and no other. Pieces
// may touch; empty stretches cover nothing.
template <class Stretches, class RankOf, class Piece>
void for_each_covered(const Stretches& stretches, std::size_t ranks, RankOf rank_of, Piece piece) {
  struct Event {
    std::uint64_t at;
    bool opens;
    std::size_t rank;
  };
  std::vector<Event> events;
  for (const auto& s : stretches) {
    if (s.begin >= s.end) continue;
    events.push_back({s.begin, true, rank_of(s)});
    events.push_back({s.end, false, rank_of(s)});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  std::vector<std::size_t> over(ranks);  // how many stretches of each rank lie over the current address
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].opens) {
      ++over[events[i].rank];
    } else {
      --over[events[i].rank];
    }
    if (i + 1 == events.size() || events[i + 1].at == events[i].at) continue;
    const auto top = std::ranges::find_if(over, [](std::size_t n) { return n != 0; });
    if (top != over.end()) piece(events[i].at, events[i + 1].at, static_cast<std::size_t>(top - over.begin()));
  }
}

// The same, all alike: `piece(begin, end)`.
template <class Stretches, class Piece>
void for_each_covered(const Stretches& stretches, Piece piece) {
  for_each_covered(
      stretches, 1, [](const auto&) { return std::size_t{0}; },
      [&](std::uint64_t begin, std::uint64_t end, std::size_t) { piece(begin, end); });
}

}  // namespace zebpkg
