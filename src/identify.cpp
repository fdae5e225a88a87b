// identify(): the framing, then the root pointer (followed through a far
// pointer when a writer put the root in another segment), bounds-checked
// word by word.
#include <zeb/package/identify.hpp>

#include <optional>

#include "internal/message_io.hpp"

namespace zeb::package {
namespace {

constexpr std::size_t word_bytes = 8;

std::uint64_t load_word(std::span<const std::uint8_t> bytes, std::uint64_t word) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[word * word_bytes + static_cast<std::size_t>(i)];
  return value;
}

std::uint32_t segment_size(std::span<const std::uint8_t> bytes, std::uint64_t segment) {
  const std::size_t at = 4 * (segment + 1);
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                    std::uint32_t{bytes[at + 3]} << 24);
}

// The word where `segment` starts, or nothing past the last segment. Linear
// in the segment number: only a far root pointer asks, once.
std::optional<std::uint64_t> segment_start(std::span<const std::uint8_t> bytes, const internal::FrameExtent& extent,
                                           std::uint64_t segment) {
  if (segment >= extent.segment_count) return std::nullopt;
  std::uint64_t start = extent.table_words;
  for (std::uint64_t i = 0; i < segment; ++i) start += segment_size(bytes, i);
  return start;
}

// The pointer count of the root struct, or nothing when the root is not a
// struct that the message holds.
std::optional<std::uint16_t> root_pointer_count(std::span<const std::uint8_t> bytes,
                                                 const internal::FrameExtent& extent) {
  if (segment_size(bytes, 0) == 0) return std::nullopt;
  std::uint64_t pointer = load_word(bytes, extent.table_words);
  if (pointer == 0) return std::nullopt;
  if ((pointer & 3) == 2) {  // far pointer: a landing pad in some segment
    const std::uint64_t segment = pointer >> 32;
    const std::uint64_t offset = (pointer >> 3) & 0x1fffffff;
    const bool two_words = (pointer >> 2 & 1) != 0;
    const auto start = segment_start(bytes, extent, segment);
    if (!start || offset + (two_words ? 2 : 1) > segment_size(bytes, segment)) return std::nullopt;
    // A one-word pad is the struct pointer; a two-word pad's second word is
    // the tag that describes the struct.
    pointer = load_word(bytes, *start + offset + (two_words ? 1 : 0));
  }
  if ((pointer & 3) != 0) return std::nullopt;
  return static_cast<std::uint16_t>(pointer >> 48);
}

bool is_json_start(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') continue;
    return byte == '{' || byte == '[';
  }
  return false;
}

}  // namespace

Identified identify(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {ContentKind::Empty};
  const internal::FrameExtent extent = internal::frame_extent(bytes);
  if (extent.table_fits && extent.message_words <= bytes.size() / word_bytes) {
    const auto pointers = root_pointer_count(bytes, extent);
    if (!pointers) return {ContentKind::Unknown};
    // A report's root may carry no pointer at all (no tiles, written by a
    // writer that leaves trailing null pointers out); a package always has
    // its target text.
    const ContentKind kind = *pointers <= 1 ? ContentKind::ProfileReport : ContentKind::ApplicationPackage;
    return {kind, extent.message_words * word_bytes};
  }
  if (is_json_start(bytes)) return {ContentKind::Json};
  if (extent.table_fits) return {ContentKind::TruncatedMessage};
  return {ContentKind::Unknown};
}

const char* describe(ContentKind kind) {
  switch (kind) {
    case ContentKind::Empty: return "empty";
    case ContentKind::Json: return "JSON text";
    case ContentKind::ApplicationPackage: return "an application package";
    case ContentKind::ProfileReport: return "a profile report";
    case ContentKind::TruncatedMessage: return "a truncated message";
    case ContentKind::Unknown: break;
  }
  return "not a package";
}

}  // namespace zeb::package
