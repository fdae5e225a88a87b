// The segment behind validation's "invalid segment on tile N" and "segment
// address overflow", found again: those messages name no segment (callers
// match them as they are), so zebpkg adds a line that says which segment it
// is, its range and the window's, as the overlap message does for its two.
// The library's segment rule decides both which segment it is and why.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>

#include "json/result_columns.hpp"
#include "package/address_range.hpp"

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

[[nodiscard]] inline const Columns<OutsideSegment>& outside_segment_members() {
  static const Columns<OutsideSegment> members{
      {.name = "tile", .cell = [](const OutsideSegment& s) -> Cell { return std::uint64_t{s.tile}; }},
      {.name = "index", .cell = [](const OutsideSegment& s) -> Cell { return std::uint64_t{s.index}; }},
      {.name = "address", .cell = [](const OutsideSegment& s) -> Cell { return std::uint64_t{s.address}; }},
      {.name = "memory_size", .cell = [](const OutsideSegment& s) -> Cell { return std::uint64_t{s.memory_size}; }},
      {.name = "data_size", .cell = [](const OutsideSegment& s) -> Cell { return s.data_size; }},
      {.name = "range", .cell = [](const OutsideSegment& s) { return object_cell(address_range_members(), s.range); }},
      {.name = "window",
       .cell = [](const OutsideSegment&) { return object_cell(address_range_members(), tile_window); }},
      {.name = "fault", .cell = [](const OutsideSegment& s) -> Cell { return Word{.raw = s.fault}; }},
  };
  return members;
}

}  // namespace zebpkg
