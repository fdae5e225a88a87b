// A segment that validation refused (io/refused_segment.hpp) in JSON: as
// `validate --json` gives it beside the error.
#pragma once

#include "io/refused_segment.hpp"
#include "json/result_columns.hpp"
#include "package/address_range.hpp"

namespace zebpkg {

// Each cell reads one field of the segment except "window", which ignores its argument and gives
// the constant tile window. It shares address_range_members() with "range", so the two objects
// have the same members and can be compared directly. The 32-bit fields are widened to the 64-bit
// number a cell holds.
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
  // The list is built on the first call and lasts until the program ends, so callers may keep the
  // reference.
  return members;
}

}  // namespace zebpkg
