// The flat memory image of one tile, written once for the records and for
// views (anything whose tiles and segments have the records' field names).
//
// Does not validate, but refuses a tile whose image could not be laid out
// soundly: a segment whose address + memory_size leaves 32 bits ("segment
// address overflow") or whose data is longer than its memory_size ("invalid
// segment on tile N"), the messages validation gives for the same faults.
// Every other tile gets its image, at most 4 GiB and never larger than the
// span its segments cover, so no offset wraps and no copy leaves the image.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include <zeb/package/error.hpp>
#include <zeb/package/logging.hpp>

#include "internal/message_io.hpp"

namespace zeb::package::internal {
namespace image {

// The position of the first tile with the number, if it has segments to load.
template <class Tiles>
Result<std::size_t> loadable_tile(const Tiles& tiles, std::uint32_t physical_tile) {
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const auto& tile = tiles[i];
    if (tile.physical_tile != physical_tile) continue;
    if (tile.segments.empty()) return invalid("tile has no loadable segments");
    return i;
  }
  return invalid(fmt::format("unknown tile {}", physical_tile));
}

template <class Tile>
std::uint32_t lowest_address(const Tile& tile) {
  std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
  for (const auto& segment : tile.segments) lowest = std::min(lowest, segment.address);
  return lowest;
}

// Builds the image front to back, writing every byte once: zeros for gaps,
// then each segment's data, in address order. Returns false, leaving the
// image empty, when segments overlap (only in an application that
// validation refuses).
template <class Tile>
bool append_in_address_order(const Tile& tile, std::uint32_t load_base, std::vector<std::uint8_t>& image) {
  std::vector<std::size_t> order;
  order.reserve(tile.segments.size());
  for (std::size_t i = 0; i < tile.segments.size(); ++i) {
    if (tile.segments[i].memory_size != 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return tile.segments[a].address < tile.segments[b].address; });
  std::size_t covered = 0;  // end of the previous segment's memory
  for (std::size_t index : order) {
    const auto& segment_ref = tile.segments[index];
    const auto* segment = &segment_ref;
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
template <class Tile>
void overlay_in_list_order(const Tile& tile, std::uint32_t load_base, std::size_t image_size,
                           std::vector<std::uint8_t>& image) {
  image.assign(image_size, 0);
  for (const auto& segment : tile.segments) {
    if (!segment.data.empty()) {
      std::memcpy(image.data() + (segment.address - load_base), segment.data.data(), segment.data.size());
    }
  }
}

}  // namespace image

template <class Tiles>
Result<std::uint32_t> tile_load_base(const Tiles& tiles, std::uint32_t physical_tile) {
  auto tile = image::loadable_tile(tiles, physical_tile);
  if (!tile) return std::unexpected(std::move(tile.error()));
  return image::lowest_address(tiles[*tile]);
}

template <class Tiles>
Result<std::vector<std::uint8_t>> tile_image(const Tiles& tiles, std::uint32_t physical_tile) {
  using namespace image;
  auto found = loadable_tile(tiles, physical_tile);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto& tile = tiles[*found];
  const std::uint32_t load_base = lowest_address(tile);

  std::uint64_t image_size = 0;
  for (const auto& segment : tile.segments) {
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

}  // namespace zeb::package::internal
