// Application::validate, validate_host_batch_ends and the segment rule: the
// structural rules that every written and every read package passes,
// checked in a fixed order so that the first broken rule is the one reported.
#include <zeb/package/validation.hpp>

#include <limits>

#include <fmt/format.h>

#include "internal/out_of_memory.hpp"
#include "internal/validation_rules.hpp"

namespace zeb::package {

Result<void> Application::validate() const {
  return internal::catching_bad_alloc([&] { return internal::validate_application(*this); });
}

Result<void> validate_host_batch_ends(const HostCall& call, std::string_view direction,
                                      std::span<const std::uint32_t> ends, std::size_t slice_count) {
  return internal::catching_bad_alloc(
      [&] { return internal::check_batch_ends(call.name, direction, ends, slice_count); });
}

SegmentFault segment_fault(std::uint32_t address, std::uint32_t memory_size, std::uint64_t data_size) noexcept {
  using enum SegmentFault;
  const std::uint64_t end = std::uint64_t{address} + memory_size;
  if (end > std::numeric_limits<std::uint32_t>::max()) return address_overflow;
  const bool below = address < format::tile_memory_base;
  const bool above = end > format::tile_memory_end;
  if (below && above) return starts_below_and_ends_above_window;
  if (below) return starts_below_window;
  if (above) return ends_above_window;
  return data_size > memory_size ? data_exceeds_memory_size : none;
}

std::string segment_fault_message(std::uint32_t physical_tile, SegmentFault fault) {
  return fault == SegmentFault::address_overflow ? std::string("segment address overflow")
                                                 : fmt::format("invalid segment on tile {}", physical_tile);
}

}  // namespace zeb::package
