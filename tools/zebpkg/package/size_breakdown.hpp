// `zebpkg sizes --by`: the labelled parts of tile memory (one package's, or
// two paired for --diff) summed by any nesting of tile, label, binding, kind
// and segment, each level's largest groups kept and the rest summed as
// [other], so that the rows always add up to the total.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <zeb/profile/selection.hpp>

#include "package/memory_use.hpp"

namespace zebpkg {

// The levels, one table: each with its name on the command line and in CSV and JSON.
#define ZEB_SIZE_LEVELS(X) X(tile) X(label) X(binding) X(kind) X(segment)
enum class SizeLevel : std::uint8_t {
#define ZEB_SIZE_LEVEL_ENUM(name) name,
  ZEB_SIZE_LEVELS(ZEB_SIZE_LEVEL_ENUM)
#undef ZEB_SIZE_LEVEL_ENUM
};
inline constexpr std::size_t size_levels = 5;
static_assert(static_cast<std::size_t>(SizeLevel::segment) + 1 == size_levels);
[[nodiscard]] inline const char* name(SizeLevel level) {
  switch (level) {
#define ZEB_SIZE_LEVEL_NAME(name) \
  case SizeLevel::name:           \
    return #name;
    ZEB_SIZE_LEVELS(ZEB_SIZE_LEVEL_NAME)
#undef ZEB_SIZE_LEVEL_NAME
  }
  return "?";
}
// "tile,binding" as its levels, or a message saying what is wrong with it.
[[nodiscard]] std::string parse_size_levels(std::string_view text, std::vector<SizeLevel>* levels);
// "tile, label, binding, kind or segment".
[[nodiscard]] std::string size_levels_listed();

// The name of a group that sums the rest of its level.
inline constexpr std::string_view other_key = "[other]";

// A part's key at every level: the tile's number; the label; the binding's
// name for a slice, else "[label]"; the binding's kind for a slice, else
// the label; the segment's index in its tile, else "[label]".
using SizeKeys = std::array<std::string, size_levels>;
[[nodiscard]] SizeKeys size_keys(const PackageMemory& memory, const zeb::package::MemoryPart& part);
// What a part is, for people: "weight w0", "code of segment 2", "free".
[[nodiscard]] inline std::string part_text(const PackageMemory& memory, const zeb::package::MemoryPart& part) {
  namespace zp = zeb::package;
  if (part.label == zp::MemoryLabel::slice) {
    const BindingMemory& b = memory.bindings[part.owner];
    return fmt::format("{} {}", zp::name(b.kind), b.name);
  }
  if (part.label == zp::MemoryLabel::free) return "free";
  return fmt::format("{} of segment {}", zp::name(part.label), part.owner);
}

// One part's bytes in the old and the new package (a single package's are new).
struct SizeItem {
  SizeKeys keys = {};
  std::uint64_t old_bytes = 0, new_bytes = 0;
};
// The items of a package's parts, tile by tile as they are listed.
[[nodiscard]] std::vector<SizeItem> size_items(const PackageMemory& memory);
// Old and new paired by their keys (physical tile, label, binding name,
// kind and segment index): a part in one package only has 0 bytes in the other.
[[nodiscard]] std::vector<SizeItem> paired_size_items(const PackageMemory& old_memory, const PackageMemory& new_memory);

struct SizeGroup {
  std::string key = {};
  bool other = false;  // sums the rest of its level
  std::uint64_t items = 0;
  std::uint64_t old_bytes = 0, new_bytes = 0;
  std::vector<SizeGroup> groups = {};  // by the next level; none under [other]
  [[nodiscard]] std::int64_t change() const {
    return static_cast<std::int64_t>(new_bytes) - static_cast<std::int64_t>(old_bytes);
  }
};

// The items summed by `levels` (outermost first): each level's groups with
// most bytes first (with `by_change`, the largest change either way; equals
// in the items' order), the first `top` kept (0: all) and the rest summed
// as one [other]. With `by_change`, groups that did not change are left out
// (they add nothing to a change's total).
[[nodiscard]] std::vector<SizeGroup> roll_up(const std::vector<SizeItem>& items, std::span<const SizeLevel> levels,
                                             std::size_t top, bool by_change);

// The memory of the tiles `selection` shows (all of it when it shows every
// tile), its totals over those tiles.
[[nodiscard]] PackageMemory selected_tiles(PackageMemory memory, const zeb::profile::Selection& selection);

}  // namespace zebpkg
