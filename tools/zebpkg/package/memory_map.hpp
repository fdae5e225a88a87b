// The memory map of a package: every tile a row, the tile memory window
// across, each byte coloured by what it holds. For `info --memory-map` and
// the package's page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <zeb/package/format.hpp>
#include <zeb/package/view.hpp>

#include "draw/picture.hpp"
#include "draw/tile_rows.hpp"
#include "io/output.hpp"
#include "package/memory_use.hpp"

namespace zebpkg {

// What a byte of tile memory holds, by its one label
// (<zeb/package/tile_memory.hpp>): the slice of a binding over it (the
// largest bindings each in a colour of their own, the rest alike), else the
// segment it lies in, code when its flags' execute bit is set, else data
// (zero fill too); free where nothing lies.
inline constexpr std::array<Rgb, 8> binding_colours{Rgb{0xe1, 0x57, 0x59}, Rgb{0xf2, 0x8e, 0x2b}, Rgb{0xed, 0xc9, 0x48},
                                                    Rgb{0x59, 0xa1, 0x4f}, Rgb{0x76, 0xb7, 0xb2}, Rgb{0xb0, 0x7a, 0xa1},
                                                    Rgb{0xff, 0x9d, 0xa7}, Rgb{0x9c, 0x75, 0x5f}};
inline constexpr Rgb other_binding_colour{0xc9, 0xa6, 0x6b};
inline constexpr Rgb code_colour{0x3b, 0x4f, 0x8c};
inline constexpr Rgb data_colour{0x9f, 0xb7, 0xc9};
inline constexpr Rgb free_colour{0xf2, 0xf2, 0xf2};

// One column is this many bytes of the window: 1248 columns across.
inline constexpr std::uint32_t memory_map_column_bytes = 512;
inline constexpr int memory_map_columns = zeb::package::format::tile_memory_size / memory_map_column_bytes;
static_assert(zeb::package::format::tile_memory_size % memory_map_column_bytes == 0);
inline constexpr std::size_t legend_entries_per_line = 6;

// A binding with a colour of its own, the largest first.
struct MappedBinding {
  std::string kind = {};  // input, output or weight
  std::string name = {};
  std::uint64_t bytes = 0;
};

// What the map's legend names, besides code, data and free.
struct MemoryMapLegend {
  std::vector<MappedBinding> coloured = {};  // at most binding_colours.size()
  bool other_bindings = false;               // bindings beyond those, drawn alike
  [[nodiscard]] std::size_t entries() const { return coloured.size() + (other_bindings ? 1 : 0) + 3; }
};

[[nodiscard]] inline TileRowsLayout memory_map_layout(std::size_t tiles, std::size_t legend_entries) {
  const int legend_lines = static_cast<int>((legend_entries + legend_entries_per_line - 1) / legend_entries_per_line);
  return tile_rows_layout(std::max<std::size_t>(tiles, 1), memory_map_columns, 52 + 18 * legend_lines + 8);
}

// Draws the memory map of `package` (named `name` in its title) into `out`,
// not committed, from its layout and the memory use computed from it.
void draw_memory_map(const std::string& name, const zeb::package::ApplicationView& package,
                     const TileMemoryLayout& contents, const PackageMemory& use, PictureFormat format, Output& out);
// The same, gathering them.
void draw_memory_map(const std::string& name, const zeb::package::ApplicationView& package, PictureFormat format,
                     Output& out);

}  // namespace zebpkg
