// Tile image helpers beside Application::tile_image().
#pragma once

#include <cstdint>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

// The tile address of byte 0 of Application::tile_image(physical_tile): the
// lowest segment address of the first tile with that number. Fails as
// tile_image() does for an unknown tile or a tile without segments.
[[nodiscard]] Result<std::uint32_t> tile_load_base(const Application& app, std::uint32_t physical_tile);

}  // namespace zeb::package
#pragma GCC visibility pop
