// The nearest-rank percentile every analysis reports: the least value that
// at least `percent` of the values do not exceed; 0 for no values.
// Reorders `values`.
#pragma once

#include <algorithm>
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

}  // namespace zeb::profile
