// A range of tile addresses, [low, high), as zebpkg shows it: "0x4c000..0x4c008"
// in text, as validation's messages do, and {"low", "high"} in JSON.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <zeb/package/format.hpp>

#include "json/result_columns.hpp"

namespace zebpkg {

using AddressRange = std::pair<std::uint64_t, std::uint64_t>;  // [low, high)

// The window that every segment and binding slice lies in.
inline constexpr AddressRange tile_window{zeb::package::format::tile_memory_base,
                                          zeb::package::format::tile_memory_end};

[[nodiscard]] inline std::string range_text(const AddressRange& r) {
  return fmt::format("{:#x}..{:#x}", r.first, r.second);
}

[[nodiscard]] inline const Columns<AddressRange>& address_range_members() {
  static const Columns<AddressRange> members{
      {.name = "low", .cell = [](const AddressRange& r) -> Cell { return r.first; }},
      {.name = "high", .cell = [](const AddressRange& r) -> Cell { return r.second; }},
  };
  return members;
}

}  // namespace zebpkg
