// Application::tile_image and tile_load_base over the records.
#include <zeb/package/tile_image.hpp>

#include "internal/out_of_memory.hpp"
#include "internal/tile_image_rules.hpp"

namespace zeb::package {

// The internal:: qualifier selects the function that takes the tiles themselves.
Result<std::uint32_t> tile_load_base(const Application& app, std::uint32_t physical_tile) {
  return internal::catching_bad_alloc([&] { return internal::tile_load_base(app.tiles, physical_tile); });
}

// The image is a vector whose allocation can fail, so the work runs inside catching_bad_alloc.
Result<std::vector<std::uint8_t>> Application::tile_image(std::uint32_t physical_tile) const {
  return internal::catching_bad_alloc([&] { return internal::tile_image(tiles, physical_tile); });
}

}  // namespace zeb::package
