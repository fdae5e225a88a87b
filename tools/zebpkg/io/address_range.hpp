// A range of tile addresses, [low, high), as zebpkg writes it in text:
// "0x4c000..0x4c008", as validation's messages do.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <zeb/package/format.hpp>

namespace zebpkg {

using AddressRange = std::pair<std::uint64_t, std::uint64_t>;  // [low, high)

// The window that every segment and binding slice lies in.
inline constexpr AddressRange tile_window{zeb::package::format::tile_memory_base,
                                          zeb::package::format::tile_memory_end};

[[nodiscard]] inline std::string range_text(const AddressRange& r) {
  return fmt::format("{:#x}..{:#x}", r.first, r.second);
}

}  // namespace zebpkg
