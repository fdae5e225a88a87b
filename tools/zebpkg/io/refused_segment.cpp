#include "io/refused_segment.hpp"

#include <cstring>
#include <memory>
#include <variant>

#include <capnp/serialize.h>
#include <fmt/format.h>

#include <zeb/package/raw.hpp>
#include <zeb/package/validation.hpp>

namespace zebpkg {
namespace {

namespace zp = zeb::package;
using zp::SegmentFault;

// The fault as a word, and what it says of the segment (a refused one: never none).
std::pair<const char*, std::string> described(const OutsideSegment& s, SegmentFault fault) {
  const std::string window = range_text(tile_window);
  const auto outside = [&](const char* how) { return fmt::format("{} the tile memory window {}", how, window); };
  switch (fault) {
    case SegmentFault::address_overflow:
      return {"address_overflow", fmt::format("ends beyond 32-bit addresses (the tile memory window is {})", window)};
    case SegmentFault::starts_below_window:
      return {"starts_below_window", outside("starts below")};
    case SegmentFault::ends_above_window:
      return {"ends_above_window", outside("ends above")};
    case SegmentFault::starts_below_and_ends_above_window:
      return {"starts_below_and_ends_above_window", outside("starts below and ends above")};
    case SegmentFault::data_exceeds_memory_size:
    case SegmentFault::none:
      break;
  }
  return {"data_exceeds_memory_size",
          fmt::format("(in the tile memory window {}) holds {} data bytes, more than its memory size of {}", window,
                      s.data_size, s.memory_size)};
}

// Offers each segment in validation's order (tiles, then their segments);
// the first that the rule refuses is the one, if the rule's message for it
// is `error`'s.
class FirstRefused {
 public:
  explicit FirstRefused(const zp::PackageError& error) {
    if (const auto* invalid = std::get_if<zp::PackageError::Invalid>(&error.value)) message_ = invalid->message;
  }
  // Whether the error could be the segment rule's at all.
  [[nodiscard]] bool possible() const { return message_.has_value(); }
  // Whether to go on.
  bool offer(std::uint32_t tile, std::uint32_t index, std::uint32_t address, std::uint32_t memory_size,
             std::uint64_t data_size) {
    const SegmentFault fault = zp::segment_fault(address, memory_size, data_size);
    if (fault == SegmentFault::none) return true;
    if (zp::segment_fault_message(tile, fault) == *message_) {
      OutsideSegment s{.tile = tile,
                       .index = index,
                       .address = address,
                       .memory_size = memory_size,
                       .data_size = data_size,
                       .range = {address, std::uint64_t{address} + memory_size}};
      auto [word, what] = described(s, fault);
      s.fault = word;
      s.text = fmt::format("tile {}, segment {} at {:#x}: {} {}", tile, index, address, range_text(s.range), what);
      found_ = std::move(s);
    }
    return false;
  }
  [[nodiscard]] std::optional<OutsideSegment> found() const { return found_; }

 private:
  std::optional<std::string> message_;
  std::optional<OutsideSegment> found_;
};

}  // namespace

std::optional<OutsideSegment> outside_segment(const zp::Application& package, const zp::PackageError& error) {
  FirstRefused first(error);
  if (!first.possible()) return std::nullopt;
  for (const zp::TileImage& tile : package.tiles) {
    for (std::size_t i = 0; i < tile.segments.size(); ++i) {
      const zp::Segment& s = tile.segments[i];
      if (!first.offer(tile.physical_tile, static_cast<std::uint32_t>(i), s.address, s.memory_size, s.data.size())) {
        return first.found();
      }
    }
  }
  return std::nullopt;
}

std::optional<OutsideSegment> outside_segment(std::span<const std::uint8_t> message, const zp::PackageError& error) {
  FirstRefused first(error);
  if (!first.possible()) return std::nullopt;
  // The message layer reads whole words, aligned: a copy where the bytes are not.
  const std::size_t words = message.size() / sizeof(capnp::word);
  std::unique_ptr<capnp::word[]> aligned;  // (a word is not copyable: no vector of them)
  const auto* start = reinterpret_cast<const capnp::word*>(message.data());
  if (reinterpret_cast<std::uintptr_t>(message.data()) % alignof(capnp::word) != 0) {
    aligned = std::make_unique_for_overwrite<capnp::word[]>(words);
    std::memcpy(aligned.get(), message.data(), words * sizeof(capnp::word));
    start = aligned.get();
  }
  try {
    capnp::FlatArrayMessageReader reader(kj::arrayPtr(start, words), zp::capnp_reader_options());
    for (const auto tile : reader.getRoot<zp::wire::Application>().getTiles()) {
      std::uint32_t index = 0;
      for (const auto s : tile.getSegments()) {
        if (!first.offer(tile.getPhysicalTile(), index++, s.getAddress(), s.getMemorySize(), s.getData().size())) {
          return first.found();
        }
      }
    }
  } catch (const kj::Exception&) {
    // Bytes the view read but these readers do not: nothing more to say.
  }
  return std::nullopt;
}

std::string refusal_detail(const zp::Application& package, const zp::PackageError& error) {
  const auto segment = outside_segment(package, error);
  return segment ? segment->text : std::string();
}

std::string refusal_detail(std::span<const std::uint8_t> message, const zp::PackageError& error) {
  const auto segment = outside_segment(message, error);
  return segment ? segment->text : std::string();
}

}  // namespace zebpkg
