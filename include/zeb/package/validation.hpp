// Structural validation beyond Application::validate(): the rules that
// validation runs for every host call and direction (the batch-end check)
// and for every segment (the segment rule), for callers that check one
// before writing or that need to know which segment a refusal is about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

// Checks the batch-end list of one host call in one direction ("input" or
// "output"). A valid list is strictly increasing, each value lies in
// 1..slice_count and the last equals slice_count; with no slices only the
// empty list passes. `call` supplies only its name, for the messages.
[[nodiscard]] Result<void> validate_host_batch_ends(const HostCall& call, std::string_view direction,
                                                    std::span<const std::uint32_t> ends, std::size_t slice_count);

// What the segment rule finds wrong with one segment. Its memory,
// [address, address + memory_size), must end within 32-bit addresses and lie
// in the tile memory window, and its data must fit in it: checked in that
// order, so that a segment outside the window is that whatever its data.
enum class SegmentFault : std::uint8_t {
  none,
  address_overflow,  // address + memory_size is beyond 32 bits
  starts_below_window,
  ends_above_window,
  starts_below_and_ends_above_window,
  data_exceeds_memory_size,  // in the window, with more data bytes than memory_size
};

[[nodiscard]] SegmentFault segment_fault(std::uint32_t address, std::uint32_t memory_size,
                                         std::uint64_t data_size) noexcept;

// Validation's message for a segment of tile `physical_tile` with `fault`
// (not none): "segment address overflow", or else "invalid segment on tile
// N". Validation checks the tiles in order, each tile's segments in order,
// and refuses the first segment with a fault: a caller that has this message
// finds that segment again as the first whose fault gives it.
[[nodiscard]] std::string segment_fault_message(std::uint32_t physical_tile, SegmentFault fault);

}  // namespace zeb::package
#pragma GCC visibility pop
