/*
 * Finds entries of the groupings table, by name with a scan and by enumerator with a plain index,
 * which the compile-time check at the end keeps pointing at the right entry.
 */
#include <zeb/profile/grouping.hpp>

namespace zeb::profile {

std::optional<Grouping> grouping_named(std::string_view name) {
  for (const GroupingInfo& g : groupings) {
    if (g.name == name) return g.grouping;
  }
  return std::nullopt;
}

const GroupingInfo& info(Grouping grouping) { return groupings[static_cast<std::size_t>(grouping)]; }

static_assert(
    [] {
      for (std::size_t i = 0; i < groupings.size(); ++i) {
        if (static_cast<std::size_t>(groupings[i].grouping) != i) return false;
      }
      return true;
    }(),
    "groupings lists each Grouping at its value");

}  // namespace zeb::profile
