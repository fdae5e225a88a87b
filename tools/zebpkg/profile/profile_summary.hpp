// Aggregation of a profile report's samples by kind, tile, operation, kernel, phase or epoch.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <zeb/package.hpp>

#include "io/names.hpp"

namespace zebpkg {

class OddSamples;

struct SummaryRow {
  std::string key = {};
  std::uint64_t count = 0;
  std::uint64_t total_cycles = 0;
  std::uint64_t min_cycles = 0;
  std::uint64_t max_cycles = 0;
  // Nearest-rank percentiles of the samples' durations.
  std::uint64_t p50_cycles = 0;
  std::uint64_t p95_cycles = 0;
  std::uint64_t p99_cycles = 0;
};

// What samples can be grouped by (--by), listed once: its name, and whether
// its keys are numbers (they then sort as numbers and are numbers in JSON).
enum class Grouping { Kind, Tile, Operation, Kernel, Phase, Epoch };
struct GroupingInfo {
  Grouping grouping = {};
  std::string_view name = {};
  bool numeric = {};
};
inline constexpr std::array groupings{
    GroupingInfo{Grouping::Kind, "kind", false},           GroupingInfo{Grouping::Tile, "tile", true},
    GroupingInfo{Grouping::Operation, "operation", false}, GroupingInfo{Grouping::Kernel, "kernel", false},
    GroupingInfo{Grouping::Phase, "phase", true},          GroupingInfo{Grouping::Epoch, "epoch", true},
};

// The names, for option checks, and as help text ("kind, tile, ... or epoch").
inline const std::vector<std::string> group_names = [] {
  std::vector<std::string> names;
  for (const GroupingInfo& g : groupings) names.emplace_back(g.name);
  return names;
}();
[[nodiscard]] inline std::string group_names_listed() {
  return listed_or(groupings, [](const GroupingInfo& g) { return g.name; });
}

// The grouping named `by`, or null when none is.
[[nodiscard]] inline const GroupingInfo* grouping_named(std::string_view by) {
  for (const GroupingInfo& g : groupings) {
    if (g.name == by) return &g;
  }
  return nullptr;
}
// Whether the keys of `by` are numbers: those of the groupings above that
// are, and barriers' indices (profile diff --by barrier).
[[nodiscard]] inline bool numeric_groups(std::string_view by) {
  const GroupingInfo* grouping = grouping_named(by);
  return by == "barrier" || (grouping != nullptr && grouping->numeric);
}
// Key order: numbers by value (their text has no leading zeros, so a
// shorter text is a smaller number), other keys as text.
[[nodiscard]] inline bool key_less(std::string_view a, std::string_view b, bool numeric) {
  if (numeric && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}
// How a kernel or operation name is shown to people (tables, pprof's
// frames), in the words the Python module uses too.
using zeb::package::shown_name;

// The nearest-rank percentile: the least value that at least `percent` of
// the values (not none) do not exceed. Reorders `values`.
template <class T>
[[nodiscard]] std::uint64_t percentile(std::vector<T>& values, unsigned percent) {
  const std::size_t rank = std::max<std::size_t>((values.size() * percent + 99) / 100, 1);  // 1-based
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

// A sample's duration: (end - start) mod 2^32, since the counter wraps.
template <class Sample>
[[nodiscard]] std::uint32_t duration_cycles(const Sample& sample) {
  return sample.end_cycle - sample.start_cycle;
}

// Unwraps a tile's 32-bit start cycles in sample order: each start is the
// previous one plus the forward difference.
class Unwrapped {
 public:
  std::uint64_t next(std::uint32_t start_cycle) {
    current_ = first_ ? start_cycle : current_ + static_cast<std::uint32_t>(start_cycle - previous_);
    first_ = false;
    previous_ = start_cycle;
    return current_;
  }

 private:
  bool first_ = true;
  std::uint32_t previous_ = 0;
  std::uint64_t current_ = 0;
};

// The cycles a report covers, in unwrapped cycles: from the earliest first
// start of any tile to the latest end, each tile's samples unwrapped in
// order. Every command that speaks of a span or of times computes them so.
struct CycleSpan {
  std::uint64_t samples = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// Samples a plausible run does not give are shown to `odd`, when given.
[[nodiscard]] CycleSpan cycle_span(const zeb::package::ProfileReportView& report, OddSamples* odd = nullptr);

// Rows sorted by total cycles, largest first (ties by key); `by` is one of
// group_names.
[[nodiscard]] std::vector<SummaryRow> summarize(const zeb::package::ProfileReportView& report, const std::string& by,
                                                OddSamples* odd = nullptr);
// The same for several groupings at once, in one walk of the samples,
// which also gives the report's span (as cycle_span does) when asked.
[[nodiscard]] std::vector<std::vector<SummaryRow>> summarize(const zeb::package::ProfileReportView& report,
                                                             std::span<const std::string> by, OddSamples* odd = nullptr,
                                                             CycleSpan* span = nullptr);

}  // namespace zebpkg
