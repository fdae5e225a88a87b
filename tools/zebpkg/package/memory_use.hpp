// The tool's words for what fills each tile's memory window, which the
// library computes once (<zeb/package/tile_memory.hpp>) for `info --sizes`,
// `sizes`, the memory map and the package page alike.
#pragma once

#include <string>

#include <zeb/package/tile_memory.hpp>

namespace zebpkg {

using zeb::package::BindingMemory;
using zeb::package::PackageMemory;
using zeb::package::percent_of;
using zeb::package::TileMemory;
using zeb::package::TileMemoryLayout;

// "N tiles, U of W bytes of tile memory used (P%)": the memory map's title
// and the last line of `info --sizes` and `sizes`.
[[nodiscard]] std::string used_text(const PackageMemory& memory);

}  // namespace zebpkg
