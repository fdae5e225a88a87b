/*
 * Compares two packages' tile memory along two paths. One pairs parts into items and rolls them up
 * by label and by binding; the other works on whole tiles, matching them by physical number and
 * merging those whose labels changed identically. A tile that one package lacks counts as zero
 * bytes there, so it appears among the changes as well as in the added or removed list. The
 * size_diff function runs both paths and drops free space from the items before any summing.
 */
#include "package/size_diff.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Each label's change on one tile; free, the other side of used, left out.
std::string label_changes(const TileMemory* was, const TileMemory* is) {
  std::string out;
  for (std::size_t l = 0; l < zp::memory_labels; ++l) {
    if (static_cast<zp::MemoryLabel>(l) == zp::MemoryLabel::free) continue;
    const auto a = static_cast<std::int64_t>(was == nullptr ? 0 : was->labelled[l]);
    const auto b = static_cast<std::int64_t>(is == nullptr ? 0 : is->labelled[l]);
    // Unchanged labels add nothing, so an empty text tells the caller that the tile did not
    // change.
    if (a != b)
      out += fmt::format("{}{} {:+}", out.empty() ? "" : ", ", zp::name(static_cast<zp::MemoryLabel>(l)), b - a);
  }
  return out;
}

std::vector<TileChange> tile_changes(const PackageMemory& a, const PackageMemory& b) {
  std::unordered_map<std::uint32_t, const TileMemory*> in_a;
  for (const TileMemory& t : a.tiles) in_a.emplace(t.physical_tile, &t);
  // Keyed by the used change and the label text together, so tiles share an entry only when both
  // agree. The ordered map also makes the result independent of the unordered map's iteration
  // order below.
  std::map<std::pair<std::int64_t, std::string>, TileChange> alike;
  const auto note = [&](const TileMemory* was, const TileMemory* is, std::uint32_t tile) {
    std::string labels = label_changes(was, is);
    if (labels.empty()) return;
    const std::int64_t used = static_cast<std::int64_t>(is == nullptr ? 0 : is->used_bytes()) -
                              static_cast<std::int64_t>(was == nullptr ? 0 : was->used_bytes());
    // The key takes a copy of the labels, which must happen before they are moved into the entry.
    TileChange& change = alike[{used, labels}];
    change.used = used;
    change.labels = std::move(labels);
    change.tiles.push_back(tile);
  };
  for (const TileMemory& t : b.tiles) {
    const auto found = in_a.find(t.physical_tile);
    note(found == in_a.end() ? nullptr : found->second, &t, t.physical_tile);
    // Matched tiles are erased, so what remains after this loop is in the old package only.
    if (found != in_a.end()) in_a.erase(found);
  }
  for (const auto& [tile, was] : in_a) note(was, nullptr, tile);
  std::vector<TileChange> found;
  for (auto& [key, change] : alike) {
    std::ranges::sort(change.tiles);
    found.push_back(std::move(change));
  }
  // The largest first, equals in the order found. (Indices, not
  // std::stable_sort, whose buffer helper clang calls deprecated.)
  const auto size = [](const TileChange& c) {
    // Four tiles at -512 weigh 2048 and come before one tile at +1024. A tile with code +16 and
    // data -16 weighs 0, yet is still listed, at the end.
    return static_cast<std::uint64_t>(c.used < 0 ? -c.used : c.used) * c.tiles.size();
  };
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&](std::size_t x, std::size_t y) {
    const std::uint64_t sx = size(found[x]), sy = size(found[y]);
    return sx != sy ? sx > sy : x < y;
  });
  std::vector<TileChange> changes;
  changes.reserve(found.size());
  for (const std::size_t i : order) changes.push_back(std::move(found[i]));
  return changes;
}

// Tiles of one package that the other lacks, by number.
std::vector<std::uint32_t> tiles_missing_from(const PackageMemory& has, const PackageMemory& lacks) {
  std::vector<std::uint32_t> in_lacks, out;
  for (const TileMemory& t : lacks.tiles) in_lacks.push_back(t.physical_tile);
  // The binary search below needs this order.
  std::ranges::sort(in_lacks);
  for (const TileMemory& t : has.tiles) {
    if (!std::ranges::binary_search(in_lacks, t.physical_tile)) out.push_back(t.physical_tile);
  }
  std::ranges::sort(out);
  return out;
}

bool is_label(const SizeItem& item, zp::MemoryLabel label) {
  return item.keys[static_cast<std::size_t>(SizeLevel::label)] == zp::name(label);
}

}  // namespace

SizeDiff size_diff(const PackageMemory& old_memory, const PackageMemory& new_memory, std::size_t top) {
  SizeDiff diff{.items = paired_size_items(old_memory, new_memory),
                .tiles = tile_changes(old_memory, new_memory),
                .added = tiles_missing_from(new_memory, old_memory),
                .removed = tiles_missing_from(old_memory, new_memory),
                .old_used = old_memory.used_bytes(),
                .new_used = new_memory.used_bytes(),
                .old_tiles = old_memory.tiles.size(),
                .new_tiles = new_memory.tiles.size()};
  // Free space mirrors used space: a tile that gains 512 bytes of code loses 512 free, and summing
  // both would hide the growth.
  std::erase_if(diff.items, [](const SizeItem& item) { return is_label(item, zp::MemoryLabel::free); });
  const std::vector<SizeLevel> label{SizeLevel::label}, binding{SizeLevel::binding};
  diff.labels = roll_up(diff.items, label, 0, true);
  std::vector<SizeItem> slices;
  // Parts that are not slices carry a bracketed label as their binding key, so without this filter
  // they would appear as rows among the bindings.
  std::ranges::copy_if(diff.items, std::back_inserter(slices),
                       [](const SizeItem& item) { return is_label(item, zp::MemoryLabel::slice); });
  diff.bindings = roll_up(slices, binding, top, true);
  return diff;
}

// Expects ascending numbers without duplicates; from 0, 1, 2, 5 it makes "0-2,5", and an empty
// list gives an empty text.
std::string tile_list(const std::vector<std::uint32_t>& tiles) {
  std::string out;
  for (std::size_t i = 0; i < tiles.size();) {
    // j ends one past the run, so the run's last tile is at j - 1 and the next run starts at j.
    std::size_t j = i + 1;
    while (j < tiles.size() && tiles[j] == tiles[j - 1] + 1) ++j;
    out += fmt::format("{}{}", out.empty() ? "" : ",",
                       j - i == 1 ? std::to_string(tiles[i]) : fmt::format("{}-{}", tiles[i], tiles[j - 1]));
    i = j;
  }
  return out;
}

}  // namespace zebpkg
