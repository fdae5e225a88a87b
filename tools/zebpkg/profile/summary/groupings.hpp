// The groupings of <zeb/profile/grouping.hpp> as zebpkg's options name
// them: the choices of --by, their help text, and how their keys sort.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <zeb/profile/grouping.hpp>

#include "io/names.hpp"

namespace zebpkg {

// The names, for option checks, and as help text ("kind, tile, ... or epoch").
inline const std::vector<std::string> group_names = [] {
  std::vector<std::string> names;
  for (const zeb::profile::GroupingInfo& g : zeb::profile::groupings) names.emplace_back(g.name);
  return names;
}();
[[nodiscard]] inline std::string group_names_listed() {
  return listed_or(zeb::profile::groupings, [](const zeb::profile::GroupingInfo& g) { return g.name; });
}

// Whether the keys of `by` are numbers: those of the groupings that are, and
// barriers' indices (profile diff --by barrier).
[[nodiscard]] inline bool numeric_groups(std::string_view by) {
  const auto grouping = zeb::profile::grouping_named(by);
  return by == "barrier" || (grouping && zeb::profile::info(*grouping).numeric);
}

using zeb::profile::key_less;

}  // namespace zebpkg
