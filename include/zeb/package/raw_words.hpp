// The message layer's pointer words, decoded where a reader of a message's
// words wants a field without the layer's per-object calls: the library's
// opening check, and the profile analyses' texts. Each answers only "the
// layer would read this so", never reading outside the bounds it is given;
// anything else is for the layer to read. Opt-in, like <zeb/package/raw.hpp>.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#pragma GCC visibility push(default)
namespace zeb::package::raw_words {

using Word = std::uint64_t;

inline constexpr Word struct_kind = 0, list_kind = 1, far_kind = 2;
inline constexpr Word byte_elements = 2, inline_composite = 7;
inline constexpr bool host_reads_words = std::endian::native == std::endian::little;  // the words are little-endian

// Where the positional (struct or list) pointer `pointer`, which lies at
// `at`, leads: null unless within [begin, end].
[[nodiscard]] inline const Word* positional_target(const Word* at, Word pointer, const Word* begin, const Word* end) {
  const std::int64_t offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(pointer)) >> 2;  // in words
  const std::int64_t from = (at + 1) - begin;
  if (offset < -from || offset > end - (at + 1)) return nullptr;
  return at + 1 + offset;
}

// The text the list pointer `pointer` leads to at `target`, where `words`
// words lie from there on: its bytes without their NUL, where it is a list
// of bytes that fits and ends in one.
[[nodiscard]] inline std::optional<std::string_view> text_at(Word pointer, const Word* target, std::uint64_t words) {
  if ((pointer & 3) != list_kind || ((pointer >> 32) & 7) != byte_elements) return std::nullopt;
  const std::uint64_t size = pointer >> 35;  // its NUL included
  if (size == 0 || (size + 7) / 8 > words) return std::nullopt;
  const char* bytes = reinterpret_cast<const char*>(target);
  if (bytes[size - 1] != '\0') return std::nullopt;
  return std::string_view(bytes, static_cast<std::size_t>(size - 1));
}

}  // namespace zeb::package::raw_words
#pragma GCC visibility pop
