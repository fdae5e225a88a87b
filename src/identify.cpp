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

// The root struct's place: where its pointer section starts and how many
// pointers it has; nothing when the root is not a struct the message holds.
struct RootStruct {
  std::uint64_t pointers_at = 0;  // word index in `bytes`
  std::uint16_t pointer_count = 0;
  bool inside = true;  // false: the struct reaches past its segment (the reader says why)
};

std::optional<RootStruct> root_struct(std::span<const std::uint8_t> bytes, const internal::FrameExtent& extent) {
  if (segment_size(bytes, 0) == 0) return std::nullopt;
  std::uint64_t at = extent.table_words;  // the pointer's word
  std::uint64_t segment_begin = extent.table_words;
  std::uint64_t segment_end = extent.table_words + segment_size(bytes, 0);
  std::uint64_t pointer = load_word(bytes, at);
  if (pointer == 0) return std::nullopt;
  std::optional<std::uint64_t> content;  // where the struct starts, for a two-word pad
  if ((pointer & 3) == 2) {              // far pointer: a landing pad in some segment
    const std::uint64_t segment = pointer >> 32;
    const std::uint64_t offset = (pointer >> 3) & 0x1fffffff;
    const bool two_words = (pointer >> 2 & 1) != 0;
    const auto start = segment_start(bytes, extent, segment);
    if (!start || offset + (two_words ? 2 : 1) > segment_size(bytes, segment)) return std::nullopt;
    // A one-word pad is the struct pointer; a two-word pad's first word is a
    // far pointer to the struct's start and its second the tag that
    // describes the struct.
    at = *start + offset;
    segment_begin = *start;
    segment_end = *start + segment_size(bytes, segment);
    if (two_words) {
      const std::uint64_t far = load_word(bytes, at);
      const auto target = segment_start(bytes, extent, far >> 32);
      if ((far & 3) != 2 || !target) return std::nullopt;
      content = *target + ((far >> 3) & 0x1fffffff);
      segment_begin = *target;
      segment_end = *target + segment_size(bytes, far >> 32);
      at += 1;
    }
    pointer = load_word(bytes, at);
  }
  if ((pointer & 3) != 0) return std::nullopt;
  const auto offset = static_cast<std::int64_t>(static_cast<std::int32_t>(pointer & 0xffffffff) >> 2);
  const std::uint64_t data_words = (pointer >> 32) & 0xffff;
  const auto pointer_count = static_cast<std::uint16_t>(pointer >> 48);
  // A near pointer's offset may point backwards, even before the segment
  // (or the bytes) begin: such a struct is outside, like one past the end.
  const std::int64_t start = content ? static_cast<std::int64_t>(*content) : static_cast<std::int64_t>(at) + 1 + offset;
  if (start < static_cast<std::int64_t>(segment_begin) ||
      static_cast<std::uint64_t>(start) + data_words + pointer_count > segment_end) {
    return RootStruct{0, pointer_count, false};
  }
  return RootStruct{static_cast<std::uint64_t>(start) + data_words, pointer_count};
}

// A package's root begins with two texts (the compiler version and the
// target), lists of bytes; a report's root begins with its list of tiles, a
// list of structs. Newer schemas only add fields after these, so the first
// pointer tells the two apart whatever else the root holds.
// The pointer word at `at`, followed through a far pointer to its landing
// pad: the pad itself (one word) or the tag after it (two words), which
// describes the object as a near pointer would. Nothing when the pad is
// outside the message.
std::optional<std::uint64_t> landed_pointer(std::span<const std::uint8_t> bytes, const internal::FrameExtent& extent,
                                            std::uint64_t at) {
  const std::uint64_t pointer = load_word(bytes, at);
  if ((pointer & 3) != 2) return pointer;
  const std::uint64_t segment = pointer >> 32;
  const std::uint64_t offset = (pointer >> 3) & 0x1fffffff;
  const bool two_words = (pointer >> 2 & 1) != 0;
  const auto start = segment_start(bytes, extent, segment);
  if (!start || offset + (two_words ? 2 : 1) > segment_size(bytes, segment)) return std::nullopt;
  return load_word(bytes, *start + offset + (two_words ? 1 : 0));
}

ContentKind kind_of_root(std::span<const std::uint8_t> bytes, const internal::FrameExtent& extent,
                         const RootStruct& root) {
  // A root that cannot be looked into is named by its size: a package's is
  // the larger.
  if (!root.inside) return root.pointer_count <= 1 ? ContentKind::ProfileReport : ContentKind::ApplicationPackage;
  constexpr std::uint64_t byte_list = 2;
  const auto pointer = [&](std::uint16_t index) -> std::uint64_t {
    if (index >= root.pointer_count) return 0;
    return landed_pointer(bytes, extent, root.pointers_at + index).value_or(0);
  };
  const auto is_byte_list = [](std::uint64_t word) { return (word & 3) == 1 && ((word >> 32) & 7) == byte_list; };
  const std::uint64_t first = pointer(0);
  if (is_byte_list(first) || (first == 0 && is_byte_list(pointer(1)))) return ContentKind::ApplicationPackage;
  return ContentKind::ProfileReport;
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
    const auto root = root_struct(bytes, extent);
    if (!root) return {ContentKind::Unknown};
    return {kind_of_root(bytes, extent, *root), extent.message_words * word_bytes};
  }
  if (is_json_start(bytes)) return {ContentKind::Json};
  if (extent.table_fits) return {ContentKind::TruncatedMessage};
  return {ContentKind::Unknown};
}

const char* describe(ContentKind kind) {
  switch (kind) {
    case ContentKind::Empty:
      return "empty";
    case ContentKind::Json:
      return "JSON text";
    case ContentKind::ApplicationPackage:
      return "an application package";
    case ContentKind::ProfileReport:
      return "a profile report";
    case ContentKind::TruncatedMessage:
      return "a truncated message";
    case ContentKind::Unknown:
      break;
  }
  return "not a package";
}

}  // namespace zeb::package
