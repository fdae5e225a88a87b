// UTF-8 checking.
#include <zeb/package/text.hpp>

#include <cstdint>
#include <cstring>

namespace zeb::package {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at text[0]. Returns its length when valid; otherwise
// 0 and sets `error_len` to the length of the invalid prefix (0 when the text
// ended inside a sequence that could still be valid).
std::size_t decode(std::string_view text, std::size_t& error_len) {
  const auto first = static_cast<unsigned char>(text[0]);
  std::size_t width = 0;
  unsigned char low = 0x80;   // bounds of the second byte, which exclude
  unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    error_len = 1;
    return 0;
  }
  for (std::size_t i = 1; i < width; ++i) {
    if (i >= text.size()) {
      error_len = 0;  // ended inside a sequence
      return 0;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool ok = i == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
    if (!ok) {
      error_len = i;
      return 0;
    }
  }
  return width;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) {
  std::size_t error_len = 0;
  return decode(text, error_len);
}

std::optional<PackageError::Utf8> find_utf8_error(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // ASCII runs dominate real names: skip them eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t error_len = 0;
    const std::size_t width = decode(text.substr(i), error_len);
    if (width == 0) {
      PackageError::Utf8 error{.valid_up_to = i, .error_len = std::nullopt};
      if (error_len != 0) error.error_len = static_cast<std::uint8_t>(error_len);
      return error;
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace zeb::package
