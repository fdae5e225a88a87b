/*
 * Turns the labelled parts of tile memory into items keyed at every level, then sums those items
 * into nested groups. size_keys gives a part its five keys; size_items and paired_size_items build
 * flat lists from them, and the public roll_up hands that list to a recursive one that groups by
 * the first level and passes the remaining levels down. Narrowing to a selection of tiles has to
 * come before the items are built, since items hold texts and no longer refer to tiles or
 * bindings.
 */
#include "package/size_breakdown.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Expanded from the same list as the enumeration, so parsing and listing pick up a new level from
// there; size_levels has to grow with it.
constexpr std::array<SizeLevel, size_levels> all_levels{
#define ZEB_SIZE_LEVEL_VALUE(name) SizeLevel::name,
    ZEB_SIZE_LEVELS(ZEB_SIZE_LEVEL_VALUE)
#undef ZEB_SIZE_LEVEL_VALUE
};

std::string bracketed(zp::MemoryLabel label) { return fmt::format("[{}]", zp::name(label)); }

// A group's weight in its level: its bytes, or the size of its change.
std::uint64_t weight(const SizeGroup& g, bool by_change) {
  if (!by_change) return g.new_bytes;
  // The counts are unsigned, so the smaller is taken from the larger: 100 to 40 weighs 60 instead
  // of wrapping round.
  return g.new_bytes > g.old_bytes ? g.new_bytes - g.old_bytes : g.old_bytes - g.new_bytes;
}

void add_to(SizeGroup& group, const SizeItem& item) {
  ++group.items;
  group.old_bytes += item.old_bytes;
  group.new_bytes += item.new_bytes;
}

// Members are indices into the full item list, so a nested call sums its parent group's items
// without copying them. The caller must pass at least one level.
std::vector<SizeGroup> roll_up(const std::vector<SizeItem>& items, std::span<const std::size_t> members,
                               std::span<const SizeLevel> levels, std::size_t top, bool by_change) {
  const auto level = static_cast<std::size_t>(levels.front());
  std::vector<SizeGroup> groups;
  std::vector<std::vector<std::size_t>> members_of;
  // The views point at the items' own keys, which stay put during the call; views of the groups'
  // keys could dangle when that vector grows.
  std::unordered_map<std::string_view, std::size_t> place;
  for (const std::size_t i : members) {
    const std::string& key = items[i].keys[level];
    const auto [at, added] = place.try_emplace(key, groups.size());
    if (added) {
      groups.push_back({.key = key});
      members_of.emplace_back();
    }
    add_to(groups[at->second], items[i]);
    members_of[at->second].push_back(i);
  }
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // This tests the net change, so a group whose items changed by +16 and -16 is dropped as well.
  if (by_change) std::erase_if(order, [&](std::size_t g) { return groups[g].change() == 0; });
  // Groups are numbered in order of first appearance, so the index as tie-break makes the result
  // repeatable although std::sort is not stable.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::uint64_t wa = weight(groups[a], by_change), wb = weight(groups[b], by_change);
    return wa != wb ? wa > wb : a < b;
  });
  std::vector<SizeGroup> kept;
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    SizeGroup& g = groups[order[rank]];
    // A remainder of one group is shown as itself, because [other] would take a row just the same.
    // With top 3, four groups are all kept, while five give three and an [other] summing two.
    if (top != 0 && rank >= top && order.size() > top + 1) {
      if (rank == top) kept.push_back({.key = std::string(other_key), .other = true});
      // Once rank reaches top, every later rank lands here too, so the last kept group is still
      // [other].
      kept.back().items += g.items;
      kept.back().old_bytes += g.old_bytes;
      kept.back().new_bytes += g.new_bytes;
      continue;
    }
    if (levels.size() > 1) g.groups = roll_up(items, members_of[order[rank]], levels.subspan(1), top, by_change);
    kept.push_back(std::move(g));
  }
  return kept;
}

}  // namespace

std::string size_levels_listed() {
  std::string out;
  for (std::size_t i = 0; i < all_levels.size(); ++i) {
    out += i == 0 ? "" : i + 1 == all_levels.size() ? " or " : ", ";
    out += name(all_levels[i]);
  }
  return out;
}

std::string parse_size_levels(std::string_view text, std::vector<SizeLevel>* levels) {
  std::vector<SizeLevel> parsed;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    // An empty word, from empty text or a trailing comma as in "tile,", matches no level and is
    // refused.
    const std::string_view word = text.substr(at, comma == std::string_view::npos ? text.npos : comma - at);
    const auto found = std::ranges::find_if(all_levels, [&](SizeLevel l) { return word == name(l); });
    if (found == all_levels.end()) {
      return fmt::format("'{}' is not a level: levels are {}, separated by commas", word, size_levels_listed());
    }
    if (std::ranges::find(parsed, *found) != parsed.end()) return fmt::format("{} is named twice", word);
    parsed.push_back(*found);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  // Written only after the whole text has parsed, so on a message the caller's levels are
  // unchanged. An empty result means success.
  if (levels != nullptr) *levels = std::move(parsed);
  return {};
}

SizeKeys size_keys(const PackageMemory& memory, const zp::MemoryPart& part) {
  SizeKeys keys;
  const auto at = [&](SizeLevel l) -> std::string& { return keys[static_cast<std::size_t>(l)]; };
  at(SizeLevel::tile) = std::to_string(memory.tiles[part.tile].physical_tile);
  at(SizeLevel::label) = zp::name(part.label);
  if (part.label == zp::MemoryLabel::slice) {
    // For a slice, owner indexes the bindings; for the other labels apart from free it is the
    // segment's index.
    const BindingMemory& b = memory.bindings[part.owner];
    at(SizeLevel::binding) = std::string(b.name);
    at(SizeLevel::kind) = zp::name(b.kind);
    at(SizeLevel::segment) = bracketed(part.label);
  } else {
    at(SizeLevel::binding) = bracketed(part.label);
    at(SizeLevel::kind) = zp::name(part.label);
    at(SizeLevel::segment) = part.label == zp::MemoryLabel::free ? bracketed(part.label) : std::to_string(part.owner);
  }
  return keys;
}

std::vector<SizeItem> size_items(const PackageMemory& memory) {
  std::vector<SizeItem> items;
  items.reserve(memory.parts.size());
  for (const zp::MemoryPart& p : memory.parts) items.push_back({.keys = size_keys(memory, p), .new_bytes = p.bytes});
  return items;
}

std::vector<SizeItem> paired_size_items(const PackageMemory& old_memory, const PackageMemory& new_memory) {
  // The new package's order first (its fullest tiles), then what only the old one has.
  std::vector<SizeItem> items = size_items(new_memory);
  std::map<SizeKeys, std::size_t> place;
  // Where several new parts share their keys, the first one stays in the map and receives the old
  // bytes; sums over those keys come out the same.
  for (std::size_t i = 0; i < items.size(); ++i) place.emplace(items[i].keys, i);
  for (const zp::MemoryPart& p : old_memory.parts) {
    SizeKeys keys = size_keys(old_memory, p);
    if (const auto found = place.find(keys); found != place.end()) {
      items[found->second].old_bytes += p.bytes;
    } else {
      // The keys are copied here before the next line moves them, and recording the new place lets
      // later old parts with equal keys join this item.
      place.emplace(keys, items.size());
      items.push_back({.keys = std::move(keys), .old_bytes = p.bytes});
    }
  }
  return items;
}

std::vector<SizeGroup> roll_up(const std::vector<SizeItem>& items, std::span<const SizeLevel> levels, std::size_t top,
                               bool by_change) {
  if (levels.empty()) return {};
  std::vector<std::size_t> members(items.size());
  std::iota(members.begin(), members.end(), std::size_t{0});
  return roll_up(items, members, levels, top, by_change);
}

PackageMemory selected_tiles(PackageMemory memory, const zeb::profile::Selection& selection) {
  if (selection.tiles.empty()) return memory;
  // Bindings are kept whole, even those with nothing on the chosen tiles, because parts refer to
  // them by index. Only this member is moved out; tiles and parts are still read below.
  PackageMemory kept{.bindings = std::move(memory.bindings)};
  for (const TileMemory& tile : memory.tiles) {
    if (!selection.shows_tile(tile.physical_tile)) continue;
    TileMemory t = tile;
    // Parts name their tile by its position in the list, not by its physical number, so positions
    // and first_part are renumbered for the shorter list.
    const auto place = static_cast<std::uint32_t>(kept.tiles.size());
    t.first_part = kept.parts.size();
    t.biggest.tile = place;
    for (zp::MemoryPart p : memory.parts_of(tile)) {
      p.tile = place;
      kept.parts.push_back(p);
    }
    for (std::size_t l = 0; l < zp::memory_labels; ++l) kept.labelled[l] += t.labelled[l];
    kept.window_bytes += zp::format::tile_memory_size;
    kept.tiles.push_back(t);
  }
  return kept;
}

}  // namespace zebpkg
