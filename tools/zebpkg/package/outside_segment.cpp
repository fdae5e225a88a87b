/*
 * Finds the segment behind a validation error, whose message gives at most a tile number. It
 * replays the segment rule over the package, either as decoded records or as serialized bytes, and
 * stops at the first segment refused. That segment is returned, with its fault described, only if
 * it would produce the very same message; otherwise the result is empty.
 */
#include "package/outside_segment.hpp"

#include <cstring>
#include <limits>
#include <vector>

#include <capnp/serialize.h>
#include <fmt/format.h>

#include <zeb/package/raw.hpp>

namespace zebpkg {
namespace {

namespace zp = zeb::package;
namespace format = zeb::package::format;

// The range's end is exclusive and held in 64 bits. Address 0xfffffff0 with size 0x10 ends at
// 0x100000000 and overflows; with size 0xf it does not, though it may still fail the window test.
bool overflows(const OutsideSegment& s) { return s.range.second > std::numeric_limits<std::uint32_t>::max(); }
bool starts_below(const OutsideSegment& s) { return s.address < format::tile_memory_base; }
bool ends_above(const OutsideSegment& s) { return s.range.second > format::tile_memory_end; }

// Validation's segment rule, in its order: the overflow, then the window
// and the data's length.
bool refused(const OutsideSegment& s) {
  return overflows(s) || starts_below(s) || ends_above(s) || s.data_size > s.memory_size;
}

// The message validation gives for `s`.
std::string message_of(const OutsideSegment& s) {
  // Overflow is asked first, so a segment that also breaks the window rule still gets the overflow
  // text.
  return overflows(s) ? std::string("segment address overflow") : fmt::format("invalid segment on tile {}", s.tile);
}

// Lets both lookups give up on unrelated errors before they walk the package or read its bytes.
bool names_a_segment(const zp::PackageError& error) {
  if (std::string_view(error.kind_name()) != "Invalid") return false;
  const std::string message = error.message();
  return message == "segment address overflow" || message.starts_with("invalid segment on tile ");
}

// What is wrong with `s`, as a word and as a line of text.
void describe(OutsideSegment& s) {
  const std::string window = range_text(tile_window);
  std::string what;
  // Must come before the window tests, which an overflowing segment would also meet.
  if (overflows(s)) {
    s.fault = "address_overflow";
    what = fmt::format("ends beyond 32-bit addresses (the tile memory window is {})", window);
  } else if (starts_below(s) || ends_above(s)) {
    // At least one of the two window tests holds here, so failing one implies the other.
    s.fault = !ends_above(s)     ? "starts_below_window"
              : !starts_below(s) ? "ends_above_window"
                                 : "starts_below_and_ends_above_window";
    what = fmt::format("{} the tile memory window {}",
                       !ends_above(s)     ? "starts below"
                       : !starts_below(s) ? "ends above"
                                          : "starts below and ends above",
                       window);
  } else {
    // Only the data length is left as a reason, because describe() is called for refused segments
    // alone.
    s.fault = "data_exceeds_memory_size";
    what = fmt::format("(in the tile memory window {}) holds {} data bytes, more than its memory size of {}", window,
                       s.data_size, s.memory_size);
  }
  s.text = fmt::format("tile {}, segment {} at {:#x}: {} {}", s.tile, s.index, s.address, range_text(s.range), what);
}

// Offers each segment in validation's order (tiles, then their segments);
// the first that the rule refuses is the one, if it gives `error`'s message.
class FirstRefused {
 public:
  explicit FirstRefused(std::string message) : message_(std::move(message)) {}
  // Whether to go on.
  bool offer(std::uint32_t tile, std::uint32_t index, std::uint32_t address, std::uint32_t memory_size,
             std::uint64_t data_size) {
    // The address is widened before the addition, so the carry that overflows() looks for is not
    // lost.
    OutsideSegment s{.tile = tile,
                     .index = index,
                     .address = address,
                     .memory_size = memory_size,
                     .data_size = data_size,
                     .range = {address, std::uint64_t{address} + memory_size}};
    if (!refused(s)) return true;
    // On a different message found_ stays empty and the walk still ends, since later segments
    // could not be the first refused.
    if (message_of(s) == message_) {
      describe(s);
      found_ = std::move(s);
    }
    return false;
  }
  [[nodiscard]] std::optional<OutsideSegment> found() const { return found_; }

 private:
  std::string message_;
  std::optional<OutsideSegment> found_;
};

}  // namespace

std::optional<OutsideSegment> outside_segment(const zp::Application& package, const zp::PackageError& error) {
  if (!names_a_segment(error)) return std::nullopt;
  FirstRefused first(error.message());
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
  if (!names_a_segment(error)) return std::nullopt;
  // The message layer reads whole words, aligned: a copy where the bytes are not.
  const std::size_t words = message.size() / sizeof(capnp::word);
  // Declared outside the try block because the reader refers to this memory without owning it.
  std::vector<capnp::word> aligned;
  const auto* start = reinterpret_cast<const capnp::word*>(message.data());
  // Whole words only: 20 bytes give two 8-byte words, and the last 4 bytes are left out.
  if (reinterpret_cast<std::uintptr_t>(message.data()) % alignof(capnp::word) != 0) {
    aligned.resize(words);
    std::memcpy(aligned.data(), message.data(), words * sizeof(capnp::word));
    start = aligned.data();
  }
  FirstRefused first(error.message());
  try {
    capnp::FlatArrayMessageReader reader(kj::arrayPtr(start, words), zp::capnp_reader_options());
    for (const auto tile : reader.getRoot<zp::wire::Application>().getTiles()) {
      std::uint32_t index = 0;
      for (const auto s : tile.getSegments()) {
        // The index restarts at 0 for each tile and advances with every offer, matching the
        // position used for decoded records.
        if (!first.offer(tile.getPhysicalTile(), index++, s.getAddress(), s.getMemorySize(), s.getData().size())) {
          return first.found();
        }
      }
    }
  } catch (const kj::Exception&) {
    // Bytes the view read but these readers do not: nothing more to say.
  }
  // Reached when no segment was refused or when reading threw.
  return std::nullopt;
}

}  // namespace zebpkg
