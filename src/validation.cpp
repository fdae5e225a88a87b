// Application::validate and validate_host_batch_ends: the structural rules
// that every written and every read package passes, checked in a fixed
// order so that the first broken rule is the one reported.
#include <zeb/package/validation.hpp>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include <zeb/package/format.hpp>

namespace zeb::package {
namespace {

using format::tile_memory_base;
using format::tile_memory_end;

// a + b, or nothing when the sum leaves 32 bits.
std::optional<std::uint32_t> checked_add32(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;  // cannot wrap: b < 2^33 where used
  if (b > std::numeric_limits<std::uint32_t>::max() || sum > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(sum);
}

// Whether [offset, offset + size) lies inside a page of `page_size` bytes;
// a sum beyond 64 bits lies beyond every page.
bool fits_in_page(std::uint64_t offset, std::uint64_t size, std::uint64_t page_size) {
  return offset <= page_size && size <= page_size - offset;
}

Result<void> check_device_config_writes(const Application& app) {
  std::unordered_set<std::uint32_t> config_offsets;
  config_offsets.reserve(app.device_config_writes.size());
  for (const DeviceConfigWrite& write : app.device_config_writes) {
    if (write.offset % format::device_config_alignment != 0 || !config_offsets.insert(write.offset).second) {
      return invalid("unaligned or duplicate device configuration write");
    }
  }
  return {};
}

Result<void> check_segment_overlap(const TileImage& tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  ranges.reserve(tile.segments.size());
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size != 0) {
      ranges.emplace_back(segment.address, segment.address + segment.memory_size);  // checked before
    }
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const auto& [start_a, end_a] = ranges[i - 1];
    const auto& [start_b, end_b] = ranges[i];
    if (end_a > start_b) {
      return invalid(fmt::format("overlapping segments on tile {}: {:#x}..{:#x} and {:#x}..{:#x}", tile.physical_tile,
                                 start_a, end_a, start_b, end_b));
    }
  }
  return {};
}

Result<void> check_tiles(const Application& app) {
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(app.tiles.size());
  for (const TileImage& tile : app.tiles) {
    if (!seen.insert(tile.physical_tile).second) {
      return invalid(fmt::format("duplicate physical tile {}", tile.physical_tile));
    }
    for (const Segment& segment : tile.segments) {
      const auto end = checked_add32(segment.address, segment.memory_size);
      if (!end) return invalid("segment address overflow");
      if (segment.address < tile_memory_base || *end > tile_memory_end || segment.data.size() > segment.memory_size) {
        return invalid(fmt::format("invalid segment on tile {}", tile.physical_tile));
      }
    }
    if (auto overlap = check_segment_overlap(tile); !overlap) return overlap;
  }
  return {};
}

Result<void> check_profile_plans(const Application& app, const std::unordered_set<std::uint32_t>& tile_ids) {
  std::unordered_set<std::uint32_t> profile_tile_ids;
  profile_tile_ids.reserve(app.profile_tiles.size());
  for (const TileProfilePlan& plan : app.profile_tiles) {
    bool sound = tile_ids.contains(plan.physical_tile) && profile_tile_ids.insert(plan.physical_tile).second;
    for (std::size_t i = 0; sound && i < plan.steps.size(); ++i) {
      sound = plan.steps[i].local_index == i;
    }
    if (!sound) return invalid("invalid tile profile plan");
  }
  return {};
}

Result<void> check_bindings(const Application& app, const std::unordered_set<std::uint32_t>& tile_ids) {
  std::unordered_set<std::string_view> binding_names;
  binding_names.reserve(app.inputs.size() + app.outputs.size() + app.weights.size());
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const Binding& binding : *list) {
      if (binding.name.empty() || !binding_names.insert(binding.name).second) {
        return invalid(fmt::format("empty or duplicate binding {}", binding.name));
      }
      for (const RegionSlice& slice : binding.slices) {
        if (slice.size > std::numeric_limits<std::uint32_t>::max()) {
          return invalid(fmt::format("binding {} slice is too large", binding.name));
        }
        const auto end = checked_add32(slice.tile_address, slice.size);
        if (!end) return invalid("binding address overflow");
        if (!tile_ids.contains(slice.tile) || slice.tile_address < tile_memory_base || *end > tile_memory_end) {
          return invalid(fmt::format("binding {} references invalid tile memory", binding.name));
        }
      }
    }
  }
  return {};
}

Result<void> check_host_calls(const HostExchange& exchange, const std::unordered_map<std::uint32_t, std::uint64_t>& pages) {
  for (const HostCall& call : exchange.calls) {
    if (call.invocations == 0) return invalid(fmt::format("host call {} has no invocations", call.name));
    if (auto ends = validate_host_batch_ends(call, "input", call.input_batch_ends, call.inputs.size()); !ends) {
      return ends;
    }
    if (auto ends = validate_host_batch_ends(call, "output", call.output_batch_ends, call.outputs.size()); !ends) {
      return ends;
    }
    for (const auto* slices : {&call.inputs, &call.outputs}) {
      for (const HostSlice& slice : *slices) {
        const auto page = pages.find(slice.page);
        if (page == pages.end()) return invalid(fmt::format("host call {} references missing page", call.name));
        if (!fits_in_page(slice.page_offset, slice.size, page->second)) {
          return invalid(fmt::format("host call {} exceeds page bounds", call.name));
        }
      }
    }
  }
  return {};
}

Result<void> check_host_exchange(const HostExchange& exchange) {
  std::unordered_map<std::uint32_t, std::uint64_t> pages;
  pages.reserve(exchange.pages.size());
  for (const HostPage& page : exchange.pages) pages.emplace(page.index, page.size);
  if (pages.size() < exchange.pages.size()) return invalid("invalid host page table");
  for (std::uint32_t index : exchange.attach_order) {
    if (!pages.contains(index)) return invalid("invalid host page table");
  }
  if (!exchange.calls.empty()) {
    const auto page = pages.find(exchange.command_page);
    if (page == pages.end() || !fits_in_page(exchange.command_offset, format::command_word_bytes, page->second)) {
      return invalid("invalid host startup protocol");
    }
  }
  return check_host_calls(exchange, pages);
}

}  // namespace

Result<void> Application::validate() const {
  if (tiles.empty()) return invalid("application has no tiles");
  if (auto result = check_device_config_writes(*this); !result) return result;
  if (auto result = check_tiles(*this); !result) return result;

  std::unordered_set<std::uint32_t> tile_ids;
  tile_ids.reserve(tiles.size());
  for (const TileImage& tile : tiles) tile_ids.insert(tile.physical_tile);

  if (auto result = check_profile_plans(*this, tile_ids); !result) return result;
  if (auto result = check_bindings(*this, tile_ids); !result) return result;
  return check_host_exchange(host_exchange);
}

Result<void> validate_host_batch_ends(const HostCall& call, std::string_view direction,
                                      std::span<const std::uint32_t> ends, std::size_t slice_count) {
  // std::size_t is at least 32 bits here, so every end is representable and
  // the "host batch index exceeds usize" case cannot arise.
  static_assert(sizeof(std::size_t) >= sizeof(std::uint32_t));
  std::size_t previous = 0;
  for (std::uint32_t end : ends) {
    if (end <= previous || end > slice_count) {
      return invalid(fmt::format("host call {} has invalid {} batch boundary {}", call.name, direction, end));
    }
    previous = end;
  }
  if (previous != slice_count) {
    return invalid(fmt::format("host call {} {} batches cover {} of {} slices", call.name, direction, previous,
                               slice_count));
  }
  return {};
}

}  // namespace zeb::package
