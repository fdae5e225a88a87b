/*
 * Turns a package's segments and binding slices into stretches clipped to each tile's memory
 * window, then adds up what they cover. The TileContents constructor ranks the bindings by bytes
 * first and only then files their slices by tile, so that each stretch carries its binding's final
 * rank. memory_use() asks it for one tile's stretches at a time, measures them with coverage(),
 * and sums the tiles into totals. Both steps count overlapping bytes once through
 * for_each_covered.
 */
#include "package/memory_use.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "package/covered.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;
namespace format = zeb::package::format;

constexpr std::uint32_t code_flag = 1;

// [begin, begin + size) within the window, or nothing when no byte of it is.
std::optional<std::pair<std::uint64_t, std::uint64_t>> in_window(std::uint64_t begin, std::uint64_t size) {
  // Clamping both ends makes a range wholly outside the window collapse to an empty one, which the
  // test below drops along with zero sizes. A range starting 16 bytes before the base with size 48
  // becomes the window's first 32 bytes.
  const std::uint64_t from = std::clamp<std::uint64_t>(begin, format::tile_memory_base, format::tile_memory_end);
  const std::uint64_t to = std::clamp<std::uint64_t>(begin + size, format::tile_memory_base, format::tile_memory_end);
  if (to <= from) return std::nullopt;
  return std::pair(from, to);
}

// Most first; equals keep the package's order. (std::stable_sort's buffer
// helper is deprecated, and clang says so through its template.)
template <class Row, class Key>
void sort_descending(std::vector<Row>& rows, Key key) {
  // Sorts places rather than rows, so the place can break ties: keys 5, 9, 5 give the order 1, 0,
  // 2. Rows are moved only afterwards, since the comparison still reads them.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto ka = key(rows[a]);
    const auto kb = key(rows[b]);
    return ka != kb ? ka > kb : a < b;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

// The bytes of the window that `stretches` cover, each once, and the
// longest stretch that none covers (the lowest of equals).
struct Coverage {
  std::uint64_t used = 0;
  std::uint64_t largest_gap = 0;
  std::uint64_t largest_gap_at = 0;
};
Coverage coverage(const std::vector<Stretch>& stretches) {
  Coverage out;
  // End of the last covered range so far. The gaps come out right only if ranges arrive in
  // ascending order.
  std::uint64_t covered_to = format::tile_memory_base;
  const auto gap_until = [&](std::uint64_t at) {
    // The strict comparison keeps the earlier of two equal gaps, and the first test keeps the
    // unsigned subtraction from wrapping.
    if (at > covered_to && at - covered_to > out.largest_gap) {
      out.largest_gap = at - covered_to;
      out.largest_gap_at = covered_to;
    }
  };
  for_each_covered(stretches, [&](std::uint64_t begin, std::uint64_t end) {
    gap_until(begin);
    out.used += end - begin;
    covered_to = end;
  });
  // The gap after the last range. With no stretches at all, this one call reports the whole window
  // as free, starting at its base.
  gap_until(format::tile_memory_end);
  return out;
}

}  // namespace

TileContents::TileContents(const zp::ApplicationView& package) {
  struct Found {
    const char* kind;
    zp::BindingRef binding;
  };
  std::vector<Found> found;
  const std::pair<const char*, zp::ListView<zp::BindingRef>> groups[] = {
      {"input", package.inputs()}, {"output", package.outputs()}, {"weight", package.weights()}};
  for (const auto& [kind, bindings] : groups) {
    for (const zp::BindingRef& b : bindings) found.push_back({kind, b});
  }
  // A binding's bytes: its slices on each tile, each byte once. Each tile's
  // window is placed apart (the tile above an address's 32 bits), so that
  // one union counts them all and slices on two tiles never meet.
  std::vector<Stretch> pieces;
  for (const Found& f : found) {
    BindingUse use{.kind = f.kind, .name = f.binding.name};
    pieces.clear();
    for (const zp::RegionSlice& slice : f.binding.slices) {
      ++use.slices;
      if (const auto range = in_window(slice.tile_address, slice.size)) {
        // Tile 3 and address 0x50000 give 0x300050000. The OR acts as an addition only while both
        // ends of the range stay below 2^32.
        const std::uint64_t tile = std::uint64_t{slice.tile} << 32;
        pieces.push_back({.begin = tile | range->first, .end = tile | range->second});
      }
    }
    for_each_covered(pieces, [&](std::uint64_t begin, std::uint64_t end) { use.bytes += end - begin; });
    bindings_.push_back(use);
  }
  // Ranked, and each slice filed under its tile with its binding's rank.
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Here the rows are themselves places in bindings_, which must stay in package order until the
  // ranking is done.
  sort_descending(order, [&](std::size_t i) { return bindings_[i].bytes; });
  std::vector<std::size_t> rank(found.size());
  std::vector<BindingUse> ranked;
  ranked.reserve(found.size());
  for (const std::size_t i : order) {
    // The inverse of `order`: bytes of 10, 40, 20 give the order 1, 2, 0 and the ranks 2, 0, 1.
    rank[i] = ranked.size();
    ranked.push_back(bindings_[i]);
  }
  bindings_ = std::move(ranked);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const zp::RegionSlice& slice : found[i].binding.slices) {
      OnTile& on = slices_of_tile_[slice.tile];
      // Counted before clipping, so the count can exceed the number of stretches kept.
      ++on.count;
      if (const auto range = in_window(slice.tile_address, slice.size)) {
        on.stretches.push_back({.begin = range->first, .end = range->second, .binding = rank[i]});
      }
    }
  }
}

void TileContents::stretches(const zp::TileRef& tile, std::vector<Stretch>& out) const {
  // Clearing keeps the vector's capacity, so a caller looping over tiles can reuse one buffer.
  out.clear();
  for (const zp::SegmentRef& s : tile.segments) {
    if (const auto range = in_window(s.address, s.memory_size)) {
      out.push_back({.begin = range->first, .end = range->second, .code = (s.flags & code_flag) != 0});
    }
  }
  // A tile without slices has no entry, and its segments alone make up the result.
  if (const auto slices = slices_of_tile_.find(tile.physical_tile); slices != slices_of_tile_.end()) {
    out.insert(out.end(), slices->second.stretches.begin(), slices->second.stretches.end());
  }
}

std::uint64_t TileContents::slices_on(const zp::TileRef& tile) const {
  const auto slices = slices_of_tile_.find(tile.physical_tile);
  return slices == slices_of_tile_.end() ? 0 : slices->second.count;
}

MemoryUse memory_use(const zp::ApplicationView& package, const TileContents& contents) {
  MemoryUse use{.bindings = contents.bindings()};
  std::vector<Stretch> stretches;
  for (const zp::TileRef& tile : package.tiles()) {
    TileUse t{.physical_tile = tile.physical_tile};
    for (const zp::SegmentRef& s : tile.segments) {
      ++t.segments;
      t.data_bytes += s.data.size();
      // A memory size of 100 with 60 data bytes leaves 40 to zero fill. The min gives 0 instead of
      // wrapping when the data is longer than the memory size. Unlike used_bytes, these sums are
      // neither clipped to the window nor freed of overlaps.
      t.zero_filled_bytes += s.memory_size - std::min<std::uint64_t>(s.memory_size, s.data.size());
    }
    t.slices = contents.slices_on(tile);
    contents.stretches(tile, stretches);
    const Coverage covered = coverage(stretches);
    t.used_bytes = covered.used;
    t.largest_free_gap = covered.largest_gap;
    t.largest_free_at = static_cast<std::uint32_t>(covered.largest_gap_at);
    use.used_bytes += t.used_bytes;
    use.window_bytes += format::tile_memory_size;
    use.tiles.push_back(t);
  }
  // From here on, a place in use.tiles no longer matches the tile's place in the package.
  sort_descending(use.tiles, [](const TileUse& t) { return t.used_bytes; });
  return use;
}

// The temporary contents last until the call returns. The result has its own copy of the binding
// list, but the names in it still refer to the package's view.
MemoryUse memory_use(const zp::ApplicationView& package) { return memory_use(package, TileContents(package)); }

std::string used_text(const MemoryUse& use) {
  // No tiles gives "0 tiles, 0 of 0 bytes of tile memory used (0.00%)", as percent_of returns 0
  // for an empty whole.
  return fmt::format("{} tile{}, {} of {} bytes of tile memory used ({:.2f}%)", use.tiles.size(),
                     use.tiles.size() == 1 ? "" : "s", use.used_bytes, use.window_bytes, use.used_percent());
}

}  // namespace zebpkg
