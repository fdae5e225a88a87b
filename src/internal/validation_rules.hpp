// The structural rules of an application, written once for the records and
// for views: `App` is anything with the record's part names (tiles, inputs,
// ..., host_exchange) whose elements have the records' field names. Checked
// in a fixed order so that the first broken rule is the one reported.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <zeb/package/error.hpp>
#include <zeb/package/format.hpp>
#include <zeb/package/validation.hpp>

namespace zeb::package::internal {

// The batch-end rule of one host call in one direction: strictly increasing
// ends within 1..slice_count, the last one slice_count.
template <class Ends>
Result<void> check_batch_ends(std::string_view call_name, std::string_view direction, const Ends& ends,
                              std::size_t slice_count) {
  // std::size_t is at least 32 bits here, so every end is representable and
  // the "host batch index exceeds usize" case cannot arise.
  static_assert(sizeof(std::size_t) >= sizeof(std::uint32_t));
  // Starting at 0 makes the single test below refuse an end of 0 as well as a repeated or falling
  // one.
  std::size_t previous = 0;
  for (std::uint32_t end : ends) {
    // With 5 slices, the ends {2, 5} pass, {2, 2} fails at the second 2, and {2, 6} fails at 6.
    if (end <= previous || end > slice_count) {
      return invalid(fmt::format("host call {} has invalid {} batch boundary {}", call_name, direction, end));
    }
    previous = end;
  }
  // Catches ends that are in order but stop early: {2, 4} over 5 slices reports 4 of 5. An empty
  // list passes only when there are no slices.
  if (previous != slice_count) {
    return invalid(
        fmt::format("host call {} {} batches cover {} of {} slices", call_name, direction, previous, slice_count));
  }
  return {};
}

namespace rules {

using format::tile_memory_base;
using format::tile_memory_end;

// a + b, or nothing when the sum leaves 32 bits.
inline std::optional<std::uint32_t> checked_add32(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;  // cannot wrap: b < 2^33 where used
  // The test of b alone guarantees that a sum accepted by the second test did not wrap in 64 bits.
  // The largest sum returned is 0xffffffff; 0xfffffff0 + 0x10 gives nothing.
  if (b > std::numeric_limits<std::uint32_t>::max() || sum > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(sum);
}

// Whether [offset, offset + size) lies inside a page of `page_size` bytes;
// a sum beyond 64 bits lies beyond every page.
inline bool fits_in_page(std::uint64_t offset, std::uint64_t size, std::uint64_t page_size) {
  // Compares by subtraction because offset + size could wrap. The first test must stay first, or
  // page_size - offset could itself wrap. In a 4096-byte page, offset 4092 takes size 4 but not 5,
  // and offset 4096 takes only size 0.
  return offset <= page_size && size <= page_size - offset;
}

template <class App>
Result<void> check_device_config_writes(const App& app) {
  std::unordered_set<std::uint32_t> config_offsets;
  config_offsets.reserve(app.device_config_writes.size());
  for (const auto& write : app.device_config_writes) {
    // The insert doubles as the duplicate test: its second member is false when the offset is
    // already in the set.
    if (write.offset % format::device_config_alignment != 0 || !config_offsets.insert(write.offset).second) {
      return invalid("unaligned or duplicate device configuration write");
    }
  }
  return {};
}

// Requires that the tile's segments already passed segment_fault, since the end addresses are
// computed in 32 bits. Segments of size zero are left out: they occupy no memory, so they may lie
// anywhere, even inside another segment.
template <class Tile>
Result<void> check_segment_overlap(const Tile& tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  ranges.reserve(tile.segments.size());
  for (const auto& segment : tile.segments) {
    if (segment.memory_size != 0) {
      ranges.emplace_back(segment.address,
                          segment.address + segment.memory_size);  // cannot wrap: the segment rule passed
    }
  }
  // After sorting by start, comparing neighbours is enough: if each range ends no later than the
  // next one starts, no earlier range can reach a later one.
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const auto& [start_a, end_a] = ranges[i - 1];
    const auto& [start_b, end_b] = ranges[i];
    // Ends are exclusive, so 0x100..0x200 followed by 0x200..0x300 passes, while a second start of
    // 0x1f0 is refused. Two ranges with the same start always fail here, as neither is empty.
    if (end_a > start_b) {
      return invalid(fmt::format("overlapping segments on tile {}: {:#x}..{:#x} and {:#x}..{:#x}", tile.physical_tile,
                                 start_a, end_a, start_b, end_b));
    }
  }
  return {};
}

// Finishes one tile before looking at the next: its number, then each segment alone, then the
// segments against each other. A tile without segments passes.
template <class App>
Result<void> check_tiles(const App& app) {
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(app.tiles.size());
  for (const auto& tile : app.tiles) {
    if (!seen.insert(tile.physical_tile).second) {
      return invalid(fmt::format("duplicate physical tile {}", tile.physical_tile));
    }
    for (const auto& segment : tile.segments) {
      const SegmentFault fault = segment_fault(segment.address, segment.memory_size, segment.data.size());
      if (fault != SegmentFault::none) return invalid(segment_fault_message(tile.physical_tile, fault));
    }
    if (auto overlap = check_segment_overlap(tile); !overlap) return overlap;
  }
  return {};
}

// A plan must name a known tile, no tile may have two plans, and the steps must be numbered 0, 1,
// 2 and so on in list order. All three faults share one message.
template <class App>
Result<void> check_profile_plans(const App& app, const std::unordered_set<std::uint32_t>& tile_ids) {
  std::unordered_set<std::uint32_t> profile_tile_ids;
  profile_tile_ids.reserve(app.profile_tiles.size());
  for (const auto& plan : app.profile_tiles) {
    bool sound = tile_ids.contains(plan.physical_tile) && profile_tile_ids.insert(plan.physical_tile).second;
    std::size_t position = 0;
    for (const auto& step : plan.steps) {
      // Once false, sound stays false and position stops advancing, which no longer matters. Local
      // indexes 0, 1, 3 fail at the third step, where 3 is compared with 2.
      sound = sound && step.local_index == position++;
    }
    if (!sound) return invalid("invalid tile profile plan");
  }
  return {};
}

template <class App>
Result<void> check_bindings(const App& app, const std::unordered_set<std::uint32_t>& tile_ids) {
  // One set serves all three lists, so an input and a weight cannot share a name either. It holds
  // views rather than copies, so the names must stay in place until the function returns.
  std::unordered_set<std::string_view> binding_names;
  binding_names.reserve(app.inputs.size() + app.outputs.size() + app.weights.size());
  const auto check = [&](const auto& list) -> Result<void> {
    for (const auto& binding : list) {
      if (binding.name.empty() || !binding_names.insert(binding.name).second) {
        return invalid(fmt::format("empty or duplicate binding {}", binding.name));
      }
      for (const auto& slice : binding.slices) {
        // Comes before the sum so that an oversized slice is reported under its binding's name,
        // not as an address overflow.
        if (slice.size > std::numeric_limits<std::uint32_t>::max()) {
          return invalid(fmt::format("binding {} slice is too large", binding.name));
        }
        const auto end = checked_add32(slice.tile_address, slice.size);
        if (!end) return invalid("binding address overflow");
        // The end is exclusive and may equal tile_memory_end. The address needs only a lower bound
        // here, because it cannot exceed the end.
        if (!tile_ids.contains(slice.tile) || slice.tile_address < tile_memory_base || *end > tile_memory_end) {
          return invalid(fmt::format("binding {} references invalid tile memory", binding.name));
        }
      }
    }
    return {};
  };
  if (auto result = check(app.inputs); !result) return result;
  if (auto result = check(app.outputs); !result) return result;
  return check(app.weights);
}

// Expects `pages` to map each page index to its size in bytes. Within a call, the batch ends of
// both directions are checked before any slice is looked up, which decides the fault reported when
// there are several.
template <class Exchange>
Result<void> check_host_calls(const Exchange& exchange, const std::unordered_map<std::uint32_t, std::uint64_t>& pages) {
  for (const auto& call : exchange.calls) {
    if (call.invocations == 0) return invalid(fmt::format("host call {} has no invocations", call.name));
    if (auto ends = check_batch_ends(call.name, "input", call.input_batch_ends, call.inputs.size()); !ends) {
      return ends;
    }
    if (auto ends = check_batch_ends(call.name, "output", call.output_batch_ends, call.outputs.size()); !ends) {
      return ends;
    }
    const auto check_slices = [&](const auto& slices) -> Result<void> {
      for (const auto& slice : slices) {
        const auto page = pages.find(slice.page);
        if (page == pages.end()) return invalid(fmt::format("host call {} references missing page", call.name));
        if (!fits_in_page(slice.page_offset, slice.size, page->second)) {
          return invalid(fmt::format("host call {} exceeds page bounds", call.name));
        }
      }
      return {};
    };
    if (auto result = check_slices(call.inputs); !result) return result;
    if (auto result = check_slices(call.outputs); !result) return result;
  }
  return {};
}

template <class Exchange>
Result<void> check_host_exchange(const Exchange& exchange) {
  std::unordered_map<std::uint32_t, std::uint64_t> pages;
  pages.reserve(exchange.pages.size());
  // emplace ignores an index it already holds, so duplicate pages leave the map smaller than the
  // list, which the next line detects.
  for (const auto& page : exchange.pages) pages.emplace(page.index, page.size);
  if (pages.size() < exchange.pages.size()) return invalid("invalid host page table");
  for (std::uint32_t index : exchange.attach_order) {
    if (!pages.contains(index)) return invalid("invalid host page table");
  }
  // The command word is needed only when there are calls; without them, command_page and
  // command_offset are not examined.
  if (!exchange.calls.empty()) {
    const auto page = pages.find(exchange.command_page);
    if (page == pages.end() || !fits_in_page(exchange.command_offset, format::command_word_bytes, page->second)) {
      return invalid("invalid host startup protocol");
    }
  }
  return check_host_calls(exchange, pages);
}

}  // namespace rules

// Returns the first fault met, so reordering these calls changes which error a caller sees for an
// application with several.
template <class App>
Result<void> validate_application(const App& app) {
  using namespace rules;
  if (app.tiles.empty()) return invalid("application has no tiles");
  if (auto result = check_device_config_writes(app); !result) return result;
  if (auto result = check_tiles(app); !result) return result;

  // Built after check_tiles has refused duplicates; the profile plans and bindings look up their
  // tile numbers in it.
  std::unordered_set<std::uint32_t> tile_ids;
  tile_ids.reserve(app.tiles.size());
  for (const auto& tile : app.tiles) tile_ids.insert(tile.physical_tile);

  if (auto result = check_profile_plans(app, tile_ids); !result) return result;
  if (auto result = check_bindings(app, tile_ids); !result) return result;
  return check_host_exchange(app.host_exchange);
}

}  // namespace zeb::package::internal
