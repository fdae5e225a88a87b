// The segment behind validation's "invalid segment on tile N" and "segment
// address overflow", found again: those messages name no segment (callers
// match them as they are), so zebpkg adds a line that says which segment it
// is, its range and the window's, as the overlap message does for its two.
// The library's segment rule decides both which segment it is and why.
// Every command that reports the refusal gives the line (validate beneath
// its verdict, the others beneath their error).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>

#include "io/address_range.hpp"

namespace zebpkg {

struct OutsideSegment {
  std::uint32_t tile = 0;
  std::uint32_t index = 0;  // within its tile
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::uint64_t data_size = 0;
  AddressRange range = {};  // address to address + memory_size, beyond 32 bits where it overflows
  // What is wrong with it, as the rule's fault is spelt: address_overflow,
  // starts_below_window, ends_above_window,
  // starts_below_and_ends_above_window or data_exceeds_memory_size.
  std::string fault = {};
  // "tile 7, segment 2 at 0x4bff0: 0x4bff0..0x4c010 starts below the tile
  // memory window 0x4c000..0xe8000"
  std::string text = {};
};

// The segment that validation refused with `error`, in a package's records
// or in its message (any alignment): the first segment, in validation's
// order, that the segment rule refuses, when `error` is the rule's message
// for it; nothing when the error is another rule's.
[[nodiscard]] std::optional<OutsideSegment> outside_segment(const zeb::package::Application& package,
                                                            const zeb::package::PackageError& error);
[[nodiscard]] std::optional<OutsideSegment> outside_segment(std::span<const std::uint8_t> message,
                                                            const zeb::package::PackageError& error);

// The segment's line, for a Failure's detail: empty where there is none.
[[nodiscard]] std::string refusal_detail(const zeb::package::Application& package,
                                         const zeb::package::PackageError& error);
[[nodiscard]] std::string refusal_detail(std::span<const std::uint8_t> message,
                                         const zeb::package::PackageError& error);

}  // namespace zebpkg
