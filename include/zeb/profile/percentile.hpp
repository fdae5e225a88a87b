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

template <class T>
[[nodiscard]] std::uint64_t percentile(std::vector<T>& values, unsigned percent) {
  if (values.empty()) return 0;
  const std::size_t rank = std::max<std::size_t>((values.size() * percent + 99) / 100, 1);  // 1-based
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

// The same for several percents, in ascending order: each looked for only
// among the values above the one before (which nth_element leaves after
// it), so p50, p95 and p99 together cost little more than p50 alone.
template <class T, std::size_t N>
[[nodiscard]] std::array<std::uint64_t, N> percentiles(std::vector<T>& values,
                                                       const std::array<unsigned, N>& percents) {
  std::array<std::uint64_t, N> found{};
  if (values.empty()) return found;
  auto from = values.begin();
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t rank = std::max<std::size_t>((values.size() * percents[i] + 99) / 100, 1);  // 1-based
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    if (nth >= from) {
      std::nth_element(from, nth, values.end());
      from = nth;
    }
    found[i] = *nth;
  }
  return found;
}

}  // namespace zeb::profile
