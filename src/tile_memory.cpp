/*
 * Works out what occupies each byte of a tile's memory window and totals it for a package. The
 * TileMemoryLayout constructor ranks the bindings by the bytes they cover and files their slices
 * by tile. pieces() then sweeps one tile's segments and slices in address order and yields
 * adjoining pieces that cover the whole window. package_memory() calls it for every tile, sums the
 * pieces by label and owner, and orders the tiles fullest first. An owner is a binding's rank for
 * a slice and a segment's index otherwise, so it means something only together with its label.
 */
#include <zeb/package/tile_memory.hpp>

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

namespace zeb::package {
namespace {

// The bit in a segment's flags that makes all of it count as code, its zero-filled tail included.
constexpr std::uint32_t execute_flag = 1;

// [begin, begin + size) within the window, or nothing when no byte of it is.
std::optional<std::pair<std::uint32_t, std::uint32_t>> in_window(std::uint64_t begin, std::uint64_t size) {
  // The end saturates instead of wrapping, since a wrapped end would make a huge stretch look
  // empty. A stretch wholly outside the window has both ends clamped to the same bound and so
  // yields nothing, as does a size of zero.
  const std::uint64_t end = size > UINT64_MAX - begin ? UINT64_MAX : begin + size;
  const std::uint64_t from = std::clamp<std::uint64_t>(begin, format::tile_memory_base, format::tile_memory_end);
  const std::uint64_t to = std::clamp<std::uint64_t>(end, format::tile_memory_base, format::tile_memory_end);
  if (to <= from) return std::nullopt;
  return std::pair(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
}

// The order in which labels win where stretches overlap: lowest first.
// A slice by its binding's rank, then code, data and zero fill, each by
// segment index.
using Precedence = std::uint64_t;
// The category fills the high 32 bits and the owner the low ones, so one integer comparison
// settles both; an owner must fit in 32 bits. Segment index 3 with a label numbered 1 gives (2 <<
// 32) | 3, while the slice of rank 3 gives plain 3 and wins. Among segments the labels' numeric
// order decides.
Precedence precedence(MemoryLabel label, MemoryOwner owner) {
  return (std::uint64_t{static_cast<std::uint8_t>(label == MemoryLabel::slice ? 0 : 1 + static_cast<int>(label))}
          << 32) |
         owner;
}
// Undoes precedence(): (2 << 32) | 3 comes back as the label numbered 1 with owner 3. The two must
// change together.
MemoryPiece piece_of(Precedence p, std::uint32_t begin, std::uint32_t end) {
  const auto category = static_cast<std::uint8_t>(p >> 32);
  return {.begin = begin,
          .end = end,
          .label = category == 0 ? MemoryLabel::slice : static_cast<MemoryLabel>(category - 1),
          .owner = static_cast<MemoryOwner>(p & 0xffffffffu)};
}

// One end of a stretch. The closing event carries the same precedence as its opening, which is how
// the sweep finds the entry to remove.
struct Event {
  std::uint32_t at;
  bool opens;
  Precedence precedence;
};

// Most first; equals keep their order. (std::stable_sort's buffer helper is
// deprecated, and clang says so through its template.)
template <class Row, class Key>
void sort_descending(std::vector<Row>& rows, Key key) {
  // Indices are sorted instead of rows, and breaking ties by index makes the order stable: keys 5,
  // 9, 5 give 1, 0, 2. The rows are moved only after the sort, because the comparison still reads
  // them.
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

// The bytes that [begin, end) stretches cover, each once.
std::uint64_t union_bytes(std::vector<std::pair<std::uint64_t, std::uint64_t>>& stretches) {
  // Sorts the caller's vector in place. After that one running end is enough: [0, 10), [4, 6), [8,
  // 12) add 10, 0 and 2, which makes 12.
  std::sort(stretches.begin(), stretches.end());
  std::uint64_t bytes = 0, covered_to = 0;
  for (const auto& [begin, end] : stretches) {
    const std::uint64_t from = std::max(begin, covered_to);
    if (end > from) {
      bytes += end - from;
      covered_to = end;
    }
  }
  return bytes;
}

}  // namespace

const char* name(MemoryLabel label) noexcept {
  switch (label) {
    case MemoryLabel::code:
      return "code";
    case MemoryLabel::data:
      return "data";
    case MemoryLabel::zero_filled:
      return "zero_filled";
    case MemoryLabel::slice:
      return "slice";
    case MemoryLabel::free:
      break;
  }
  return "free";
}

const char* name(BindingKind kind) noexcept {
  switch (kind) {
    case BindingKind::input:
      return "input";
    case BindingKind::output:
      return "output";
    case BindingKind::weight:
      break;
  }
  return "weight";
}

// Runs in two passes, because a slice is filed under its binding's rank, and ranks are known only
// when the bytes of every binding have been counted.
TileMemoryLayout::TileMemoryLayout(const ApplicationView& package) {
  struct Found {
    BindingKind kind;
    BindingRef binding;
  };
  std::vector<Found> found;
  const std::pair<BindingKind, ListView<BindingRef>> groups[] = {{BindingKind::input, package.inputs()},
                                                                 {BindingKind::output, package.outputs()},
                                                                 {BindingKind::weight, package.weights()}};
  for (const auto& [kind, bindings] : groups) {
    for (const BindingRef& b : bindings) found.push_back({kind, b});
  }
  // A binding's bytes: its slices on each tile, each byte once. Each tile's
  // window is placed apart (the tile above an address's 32 bits), so that
  // one union counts them all and slices on two tiles never meet.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  for (const Found& f : found) {
    BindingMemory use{.kind = f.kind, .name = f.binding.name};
    pieces.clear();
    for (const RegionSlice& slice : f.binding.slices) {
      // Counted before the window test, so a slice outside the window adds to the count but not to
      // the bytes.
      ++use.slices;
      if (const auto range = in_window(slice.tile_address, slice.size)) {
        const std::uint64_t tile = std::uint64_t{slice.tile} << 32;
        pieces.emplace_back(tile | range->first, tile | range->second);
      }
    }
    use.bytes = union_bytes(pieces);
    bindings_.push_back(use);
  }
  // Ranked, and each slice filed under its tile with its binding's rank.
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The key reads bindings_ by original index, so bindings_ is replaced only after `rank` is
  // filled. Bytes of 10, 30 and 20 give the order 1, 2, 0 and the ranks 2, 0, 1; the binding with
  // the most bytes gets rank 0 and wins overlaps between slices.
  sort_descending(order, [&](std::size_t i) { return bindings_[i].bytes; });
  std::vector<MemoryOwner> rank(found.size());
  std::vector<BindingMemory> ranked;
  ranked.reserve(found.size());
  for (const std::size_t i : order) {
    rank[i] = static_cast<MemoryOwner>(ranked.size());
    ranked.push_back(bindings_[i]);
  }
  bindings_ = std::move(ranked);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const RegionSlice& slice : found[i].binding.slices) {
      OnTile& on = slices_of_tile_[slice.tile];
      ++on.count;
      if (const auto range = in_window(slice.tile_address, slice.size)) {
        on.slices.push_back({.begin = range->first, .end = range->second, .binding = rank[i]});
      }
    }
  }
}

// Each stretch becomes an opening and a closing event, and the lowest precedence open between two
// event addresses labels the bytes there. With segment 0 as code on [100, 200) and a slice on
// [150, 170), the pieces are code to 150, the slice to 170, then code again to 200, with free
// space around them.
void TileMemoryLayout::pieces(const TileRef& tile, std::vector<MemoryPiece>& out) const {
  std::vector<Event> events;
  const auto add = [&](std::uint32_t begin, std::uint32_t end, MemoryLabel label, MemoryOwner owner) {
    if (begin >= end) return;
    events.push_back({begin, true, precedence(label, owner)});
    events.push_back({end, false, precedence(label, owner)});
  };
  MemoryOwner index = 0;
  for (const SegmentRef& s : tile.segments) {
    if (const auto range = in_window(s.address, s.memory_size)) {
      if ((s.flags & execute_flag) != 0) {
        add(range->first, range->second, MemoryLabel::code, index);
      } else {
        // Added in 64 bits, since address plus size can pass the 32-bit range. A segment at 100
        // with 30 data bytes and a memory size of 50 splits at 130. Clamping the split to the
        // visible range leaves one side empty when the boundary lies outside it, and add() drops
        // empty stretches.
        const std::uint64_t data_end = std::uint64_t{s.address} + std::min<std::uint64_t>(s.data.size(), s.memory_size);
        const auto split = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(data_end, range->first, range->second));
        add(range->first, split, MemoryLabel::data, index);
        add(split, range->second, MemoryLabel::zero_filled, index);
      }
    }
    // Advances for segments outside the window too, so that an owner remains the segment's index
    // in the tile.
    ++index;
  }
  if (const auto on = slices_of_tile_.find(tile.physical_tile); on != slices_of_tile_.end()) {
    for (const Slice& s : on->second.slices) add(s.begin, s.end, MemoryLabel::slice, s.binding);
  }
  // The order among events at one address does not matter: nothing is emitted until the address
  // changes, and add() admits no empty stretch, so an opening always comes before its own closing.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

  out.clear();
  const auto emit = [&](std::uint32_t begin, std::uint32_t end, std::optional<Precedence> top) {
    if (begin >= end) return;
    const MemoryPiece piece = top ? piece_of(*top, begin, end)
                                  : MemoryPiece{.begin = begin, .end = end, .label = MemoryLabel::free, .owner = 0};
    // Joins neighbours of the same label and owner, such as touching slices of one binding, or a
    // piece cut by the end of a stretch hidden beneath it.
    if (!out.empty() && out.back().end == begin && out.back().label == piece.label && out.back().owner == piece.owner) {
      out.back().end = end;
    } else {
      out.push_back(piece);
    }
  };
  // The stretches over the current address, the winner first (a tree: a
  // hostile package may pile many slices on one place).
  std::multiset<Precedence> over;
  std::uint32_t at = format::tile_memory_base;
  for (const Event& e : events) {
    if (e.at != at) {
      emit(at, e.at, over.empty() ? std::nullopt : std::optional(*over.begin()));
      at = e.at;
    }
    if (e.opens) {
      over.insert(e.precedence);
    } else {
      // Overlapping slices of one binding have equal precedence. Erasing through the iterator
      // removes one entry; erasing by value would remove them all while some are still open.
      over.erase(over.find(e.precedence));
    }
  }
  // Every stretch has closed by now, so the rest of the window is free. Without events this one
  // piece covers the whole window.
  emit(at, format::tile_memory_end, std::nullopt);
}

std::uint64_t TileMemoryLayout::slices_on(const TileRef& tile) const noexcept {
  const auto on = slices_of_tile_.find(tile.physical_tile);
  return on == slices_of_tile_.end() ? 0 : on->second.count;
}

// The layout must come from the same package, since the slices and owners are taken from it and
// the tiles from `package`.
PackageMemory package_memory(const ApplicationView& package, const TileMemoryLayout& layout) {
  PackageMemory memory{.bindings = layout.bindings()};
  std::vector<MemoryPiece> pieces;
  std::vector<std::vector<MemoryPart>> parts_of_tile;
  for (const TileRef& tile : package.tiles()) {
    TileMemory t{.physical_tile = tile.physical_tile, .slices = layout.slices_on(tile)};
    for (const SegmentRef& s : tile.segments) {
      ++t.segments;
      // These sums take segments at full size, including bytes that overlap or lie outside the
      // window, so they need not match the labelled totals below.
      t.data_bytes += s.data.size();
      t.zero_filled_bytes += s.memory_size - std::min<std::uint64_t>(s.memory_size, s.data.size());
    }
    layout.pieces(tile, pieces);
    std::vector<MemoryPart>& parts = parts_of_tile.emplace_back();
    for (const MemoryPiece& p : pieces) {
      const std::uint64_t bytes = p.end - p.begin;
      t.labelled[static_cast<std::size_t>(p.label)] += bytes;
      // Pieces come in address order, so of equally large gaps the lowest is kept.
      if (p.label == MemoryLabel::free && bytes > t.largest_free_gap) {
        t.largest_free_gap = bytes;
        t.largest_free_at = p.begin;
      }
      parts.push_back({.label = p.label, .owner = p.owner, .bytes = bytes});
    }
    std::sort(parts.begin(), parts.end(), [](const MemoryPart& a, const MemoryPart& b) {
      return std::pair(a.label, a.owner) < std::pair(b.label, b.owner);
    });
    // Merges equal neighbours in place; `kept` never overtakes the part being read. Free 5, code 3
    // and free 7 become code 3 and free 12.
    std::size_t kept = 0;
    for (const MemoryPart& p : parts) {
      if (kept != 0 && parts[kept - 1].label == p.label && parts[kept - 1].owner == p.owner) {
        parts[kept - 1].bytes += p.bytes;
      } else {
        parts[kept++] = p;
      }
    }
    parts.resize(kept);
    for (const MemoryPart& p : parts) {
      // Free space never counts as the biggest part, and a tie goes to the part sorted first.
      if (p.label != MemoryLabel::free && p.bytes > t.biggest.bytes) t.biggest = p;
    }
    t.parts = parts.size();
    for (std::size_t l = 0; l < memory_labels; ++l) memory.labelled[l] += t.labelled[l];
    memory.window_bytes += format::tile_memory_size;
    memory.tiles.push_back(t);
  }
  // Fullest first, and the parts laid out in that order.
  std::vector<std::size_t> order(memory.tiles.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  sort_descending(order, [&](std::size_t i) { return memory.tiles[i].used_bytes(); });
  std::vector<TileMemory> tiles;
  tiles.reserve(order.size());
  for (const std::size_t i : order) {
    // Parts are appended only now that the tile order is known, so that each tile's run is
    // contiguous from first_part. The tile fields, including the one in the `biggest` copy, hold
    // the place in this sorted list and not the physical number.
    TileMemory& t = tiles.emplace_back(memory.tiles[i]);
    const auto place = static_cast<std::uint32_t>(tiles.size() - 1);
    t.first_part = memory.parts.size();
    t.biggest.tile = place;
    for (MemoryPart p : parts_of_tile[i]) {
      p.tile = place;
      memory.parts.push_back(p);
    }
  }
  memory.tiles = std::move(tiles);
  return memory;
}

PackageMemory package_memory(const ApplicationView& package) {
  return package_memory(package, TileMemoryLayout(package));
}

}  // namespace zeb::package
