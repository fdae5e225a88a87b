/*
 * Words one package's tile count and its used share of the window as a single line, with "tile"
 * singular for exactly one.
 */
#include "package/memory_use.hpp"

#include <fmt/format.h>

namespace zebpkg {

std::string used_text(const PackageMemory& memory) {
  return fmt::format("{} tile{}, {} of {} bytes of tile memory used ({:.2f}%)", memory.tiles.size(),
                     memory.tiles.size() == 1 ? "" : "s", memory.used_bytes(), memory.window_bytes,
                     memory.used_percent());
}

}  // namespace zebpkg
