// Aggregation of a profile report's samples by kind, tile, operation or kernel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zeb/package.hpp>

namespace zebpkg {

struct SummaryRow {
  std::string key;
  std::uint64_t count = 0;
  std::uint64_t total_cycles = 0;
  std::uint64_t min_cycles = 0;
  std::uint64_t max_cycles = 0;
};

// A sample's duration: (end - start) mod 2^32, since the counter wraps.
template <class Sample>
[[nodiscard]] std::uint32_t duration_cycles(const Sample& sample) {
  return sample.end_cycle - sample.start_cycle;
}

// Rows sorted by total cycles, largest first (ties by key).
[[nodiscard]] std::vector<SummaryRow> summarize(const zeb::package::ProfileReportView& report, const std::string& by);

}  // namespace zebpkg
