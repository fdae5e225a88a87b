// What a report's samples can be grouped by, listed once: zebpkg's --by,
// its help and completions, and the Python module all take this list.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#pragma GCC visibility push(default)
namespace zeb::profile {

enum class Grouping { Kind, Tile, Operation, Kernel, Phase, Epoch };

struct GroupingInfo {
  Grouping grouping = {};
  std::string_view name = {};
  bool numeric = {};  // keys are numbers: they sort by value, and are numbers in JSON
};

inline constexpr std::array groupings{
    GroupingInfo{.grouping = Grouping::Kind, .name = "kind", .numeric = false},
    GroupingInfo{.grouping = Grouping::Tile, .name = "tile", .numeric = true},
    GroupingInfo{.grouping = Grouping::Operation, .name = "operation", .numeric = false},
    GroupingInfo{.grouping = Grouping::Kernel, .name = "kernel", .numeric = false},
    GroupingInfo{.grouping = Grouping::Phase, .name = "phase", .numeric = true},
    GroupingInfo{.grouping = Grouping::Epoch, .name = "epoch", .numeric = true},
};

// The grouping named `name`, if any.
[[nodiscard]] std::optional<Grouping> grouping_named(std::string_view name);
[[nodiscard]] const GroupingInfo& info(Grouping grouping);

// Key order: numbers by value (their text has no leading zeros, so a
// shorter text is a smaller number), other keys as text.
[[nodiscard]] inline bool key_less(std::string_view a, std::string_view b, bool numeric) {
  if (numeric && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace zeb::profile
#pragma GCC visibility pop
