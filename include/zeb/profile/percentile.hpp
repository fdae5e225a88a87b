// The nearest-rank percentile every analysis reports: the least value that
// at least `percent` of the values do not exceed; 0 for no values.
// Reorders `values`.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace zeb::profile {

// The 1-based nearest rank of `percent` among `count` values (at least 1).
[[nodiscard]] inline std::size_t nearest_rank(std::size_t count, unsigned percent) {
  return std::max<std::size_t>((count * percent + 99) / 100, 1);
}

template <class T>
[[nodiscard]] std::uint64_t percentile(std::vector<T>& values, unsigned percent) {
  if (values.empty()) return 0;
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(nearest_rank(values.size(), percent) - 1);
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

// The same for several percents, given in ascending order: each looked for only
// among the values above the one before (which nth_element leaves after
// it), so p50, p95 and p99 together cost little more than p50 alone.
template <class T, std::size_t N>
[[nodiscard]] std::array<std::uint64_t, N> percentiles(std::vector<T>& values,
                                                       const std::array<unsigned, N>& percents) {
  std::array<std::uint64_t, N> found{};
  if (values.empty()) return found;
  auto from = values.begin();
  for (std::size_t i = 0; i < N; ++i) {
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(nearest_rank(values.size(), percents[i]) - 1);
    if (nth >= from) {
      std::nth_element(from, nth, values.end());
      from = nth;
    }
    found[i] = *nth;
  }
  return found;
}

// Where the percents' nearest ranks among `count` values fall, the values
// lying in places that hold count_of(place) each, in ascending order (the
// percents ascending too): each rank's place, and its rank (1-based) there.
template <std::size_t N, class CountOf>
void rank_places(std::uint64_t count, const std::array<unsigned, N>& percents, const CountOf& count_of,
                 std::array<std::size_t, N>& place, std::array<std::uint64_t, N>& within) {
  std::size_t at = 0;
  std::uint64_t below = 0;  // values in the places before `at`
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint64_t rank = nearest_rank(count, percents[i]);
    while (below + count_of(at) < rank) below += count_of(at++);
    place[i] = at;
    within[i] = rank - below;
  }
}

// What percentiles_in_pieces reuses from one call to the next on a thread.
struct PercentileScratch {
  std::vector<std::uint32_t> counts = {};
  std::vector<std::uint32_t> values = {};
};

// The same percents of `count` values held in `pieces` (none changed), all
// of them in [least, most], found without gathering them: the values are
// counted by their top 16 bits above the least, and only the buckets where
// the ranks fall are looked into (none where 16 bits hold every value).
template <std::size_t N>
[[nodiscard]] std::array<std::uint64_t, N> percentiles_in_pieces(std::span<const std::span<const std::uint32_t>> pieces,
                                                                 std::uint64_t count, std::uint32_t least,
                                                                 std::uint32_t most,
                                                                 const std::array<unsigned, N>& percents,
                                                                 PercentileScratch& scratch) {
  std::array<std::uint64_t, N> found{};
  if (count == 0) return found;
  if (count > std::numeric_limits<std::uint32_t>::max()) {  // more than a bucket counts: gathered
    std::vector<std::uint32_t> all;
    all.reserve(count);
    for (const auto piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return percentiles(all, percents);
  }
  constexpr unsigned bucket_bits = 16;
  const std::uint32_t range = most - least;
  const unsigned shift = std::max(static_cast<unsigned>(std::bit_width(range)), bucket_bits) - bucket_bits;
  std::vector<std::uint32_t>& counts = scratch.counts;
  counts.assign((std::size_t{range} >> shift) + 1, 0);
  for (const auto piece : pieces) {
    for (const std::uint32_t v : piece) ++counts[(v - least) >> shift];
  }
  std::array<std::size_t, N> bucket{};
  std::array<std::uint64_t, N> within{};
  rank_places(count, percents, [&](std::size_t b) { return counts[b]; }, bucket, within);
  if (shift == 0) {  // a bucket a value
    for (std::size_t i = 0; i < N; ++i) found[i] = least + bucket[i];
    return found;
  }
  // The values of the buckets the ranks fall in, gathered in one pass: all
  // of an earlier such bucket lie below a later one, so a rank among them is
  // its rank in its bucket plus the earlier ones' counts.
  std::array<std::size_t, N> targets{};
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (distinct == 0 || targets[distinct - 1] != bucket[i]) targets[distinct++] = bucket[i];
  }
  std::vector<std::uint32_t>& values = scratch.values;
  values.clear();
  std::uint64_t gathered = 0;
  for (std::size_t t = 0; t < distinct; ++t) gathered += counts[targets[t]];
  values.reserve(gathered);
  for (const auto piece : pieces) {
    for (const std::uint32_t v : piece) {
      const std::size_t in = (v - least) >> shift;
      for (std::size_t t = 0; t < distinct; ++t) {
        if (in == targets[t]) {
          values.push_back(v);
          break;
        }
      }
    }
  }
  auto from = values.begin();
  std::uint64_t before = 0;  // gathered values in target buckets below this rank's
  std::size_t t = 0;
  for (std::size_t i = 0; i < N; ++i) {
    while (targets[t] != bucket[i]) before += counts[targets[t++]];
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(before + within[i] - 1);
    if (nth >= from) {
      std::nth_element(from, nth, values.end());
      from = nth;
    }
    found[i] = *nth;
  }
  return found;
}

}  // namespace zeb::profile
