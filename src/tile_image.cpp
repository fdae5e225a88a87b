// Application::tile_image: the flat memory image of one tile.
//
// Does not validate, but refuses a tile whose image could not be laid out
// soundly: a segment whose address + memory_size leaves 32 bits ("segment
// address overflow") or whose data is longer than its memory_size ("invalid
// segment on tile N"), the messages validation gives for the same faults.
// Every other tile gets its image, at most 4 GiB and never larger than the
// span its segments cover, so no offset wraps and no copy leaves the image.
#include <zeb/package/tile_image.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include <zeb/package/logging.hpp>

#include "internal/message_io.hpp"

namespace zeb::package {
namespace {

const TileImage* find_tile(const Application& app, std::uint32_t physical_tile) {
  const auto tile = std::find_if(app.tiles.begin(), app.tiles.end(),
                                 [&](const TileImage& t) { return t.physical_tile == physical_tile; });
  return tile == app.tiles.end() ? nullptr : &*tile;
}

Result<const TileImage*> loadable_tile(const Application& app, std::uint32_t physical_tile) {
  const TileImage* tile = find_tile(app, physical_tile);
  if (tile == nullptr) return invalid(fmt::format("unknown tile {}", physical_tile));
  if (tile->segments.empty()) return invalid("tile has no loadable segments");
  return tile;
}

std::uint32_t lowest_address(const TileImage& tile) {
  return std::min_element(tile.segments.begin(), tile.segments.end(),
                          [](const Segment& a, const Segment& b) { return a.address < b.address; })
      ->address;
}

// Builds the image front to back, writing every byte once: zeros for gaps,
// then each segment's data, in address order. Returns false, leaving the
// image empty, when segments overlap (only in an application that
// validation refuses).
bool append_in_address_order(const TileImage& tile, std::uint32_t load_base, std::vector<std::uint8_t>& image) {
  std::vector<const Segment*> order;
  order.reserve(tile.segments.size());
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size != 0) order.push_back(&segment);
  }
  std::sort(order.begin(), order.end(), [](const Segment* a, const Segment* b) { return a->address < b->address; });
  std::size_t covered = 0;  // end of the previous segment's memory
  for (const Segment* segment : order) {
    const std::size_t offset = segment->address - load_base;
    if (offset < covered) {
      image.clear();
      return false;
    }
    image.resize(offset);  // zero-fills the gap
    image.insert(image.end(), segment->data.begin(), segment->data.end());
    covered = offset + segment->memory_size;
  }
  return true;
}

// The general rule: zeros everywhere, then each segment's data copied in
// list order, later segments overwriting earlier ones.
void overlay_in_list_order(const TileImage& tile, std::uint32_t load_base, std::size_t image_size,
                           std::vector<std::uint8_t>& image) {
  image.assign(image_size, 0);
  for (const Segment& segment : tile.segments) {
    if (!segment.data.empty()) {
      std::memcpy(image.data() + (segment.address - load_base), segment.data.data(), segment.data.size());
    }
  }
}

}  // namespace

Result<std::uint32_t> tile_load_base(const Application& app, std::uint32_t physical_tile) {
  auto tile = loadable_tile(app, physical_tile);
  if (!tile) return std::unexpected(std::move(tile.error()));
  return lowest_address(**tile);
}

Result<std::vector<std::uint8_t>> Application::tile_image(std::uint32_t physical_tile) const {
  auto found = loadable_tile(*this, physical_tile);
  if (!found) return std::unexpected(std::move(found.error()));
  const TileImage& tile = **found;
  const std::uint32_t load_base = lowest_address(tile);

  std::uint64_t image_size = 0;
  for (const Segment& segment : tile.segments) {
    const std::uint64_t end = std::uint64_t{segment.address} + segment.memory_size;
    if (end > std::numeric_limits<std::uint32_t>::max()) return invalid("segment address overflow");
    if (segment.data.size() > segment.memory_size) {
      return invalid(fmt::format("invalid segment on tile {}", tile.physical_tile));
    }
    image_size = std::max(image_size, end - load_base);
  }

  return internal::catching_capnp([&]() -> Result<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> image;
    image.reserve(static_cast<std::size_t>(image_size));
    auto log = logger();
    if (log->should_log(spdlog::level::trace)) {
      log->trace("reconstructing tile image physical_tile={} load_base={:#x} image_bytes={}", physical_tile, load_base,
                 image_size);
    }
    const auto size = static_cast<std::size_t>(image_size);
    if (!append_in_address_order(tile, load_base, image)) overlay_in_list_order(tile, load_base, size, image);
    image.resize(size);  // zeros after the last data byte
    return image;
  });
}

}  // namespace zeb::package
