// What the profile commands share of a report's samples: their groups'
// rows and names, a sample's duration, and the span of the older walk.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <zeb/package.hpp>

#include <zeb/profile/summary.hpp>

#include "io/names.hpp"
#include "profile/summary/groupings.hpp"

namespace zebpkg {

class OddSamples;

using zeb::profile::SummaryRow;

// How a kernel or operation name is shown to people (tables, pprof's
// frames), in the words the Python module uses too.
using zeb::package::shown_name;

using zeb::profile::percentile;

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

// The cycles a report covers, in counter cycles: from the counter at the
// run's start to it plus the run's span on its axis (profile info's
// first_cycle and last_cycle, and the heatmap's axis). counter_span makes it
// from the run's axis; cycle_span is the older walk's, each tile unwrapped
// on its own, which the heatmap takes until it walks the run's axis.
struct CycleSpan {
  std::uint64_t samples = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// Samples a plausible run does not give are shown to `odd`, when given.
[[nodiscard]] CycleSpan cycle_span(const zeb::package::ProfileReportView& report, OddSamples* odd = nullptr);

}  // namespace zebpkg
