// The nearest-rank percentile every analysis reports: the least value that
// at least `percent` of the values do not exceed; 0 for no values.
// Reorders `values`.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

}  // namespace zeb::profile
