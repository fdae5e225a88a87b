// Text and list helpers shared by both formats' wire conversions.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <cstdint>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include <capnp/blob.h>
#include <capnp/list.h>
#include <kj/debug.h>

#include <zeb/package/error.hpp>
#include <zeb/package/text.hpp>
#include <zeb/package/format.hpp>

namespace zeb::package::internal {

// Whether every byte is below 0x80, a word at a time.
[[nodiscard]] inline bool is_ascii(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

// A text field's bytes as a string, once they have passed the UTF-8 check.
[[nodiscard]] inline Result<std::string> decode_text(capnp::Text::Reader text) {
  const std::string_view bytes(text.begin(), text.size());
  if (auto error = find_utf8_error(bytes)) return std::unexpected(PackageError{*error});
  return std::string(bytes);
}

[[nodiscard]] inline capnp::Text::Reader to_wire_text(const std::string& text) {
  return capnp::Text::Reader(text.c_str(), text.size());  // std::string is NUL-terminated
}

[[nodiscard]] inline capnp::Data::Reader to_wire_data(const std::vector<std::uint8_t>& bytes) {
  return capnp::Data::Reader(bytes.data(), bytes.size());
}

// A record array's length as a list element count. An array a list cannot
// hold is refused instead of having its length wrapped to 32 bits.
[[nodiscard]] inline capnp::uint list_size(std::size_t size) {
  KJ_REQUIRE(size <= format::max_list_elements, "array too long for a message list", size);
  return static_cast<capnp::uint>(size);
}

[[nodiscard]] inline std::vector<std::uint32_t> read_u32_list(capnp::List<std::uint32_t>::Reader list) {
  std::vector<std::uint32_t> values;
  values.reserve(list.size());
  for (std::uint32_t value : list) values.push_back(value);
  return values;
}

inline void write_u32_list(capnp::List<std::uint32_t>::Builder list, const std::vector<std::uint32_t>& values) {
  for (capnp::uint i = 0; i < values.size(); ++i) list.set(i, values[i]);
}

}  // namespace zeb::package::internal
