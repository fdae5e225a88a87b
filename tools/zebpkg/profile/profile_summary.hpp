// What the profile commands share of a report's samples: their groups'
// rows and names, and the span in counter cycles.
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

using zeb::profile::SummaryRow;

// How a kernel or operation name is shown to people (tables, pprof's
// frames), in the words the Python module uses too.
using zeb::package::shown_name;

// The cycles a report covers, in counter cycles: from the counter at the
// run's start to it plus the run's span on its axis (profile info's
// first_cycle and last_cycle, and the pages' captions); counter_span makes
// it from the run's axis.
struct CycleSpan {
  std::uint64_t samples = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

}  // namespace zebpkg
