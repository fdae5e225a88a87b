// The writers' UTF-8 check: every text field of a record tree, walked through
// the records' field descriptions, so that nothing is written that the
// readers would refuse. A failure names the field ("weights[2].name").
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include <zeb/package/error.hpp>
#include <zeb/package/text.hpp>

#include "internal/field_path.hpp"
#include <zeb/package/fields.hpp>

namespace zeb::package::internal {

template <class T>
std::optional<PackageError> find_bad_text(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (auto error = find_utf8_error(value)) return PackageError{std::move(*error)};
    return std::nullopt;
  } else if constexpr (fields::HasShape<T>) {
    std::optional<PackageError> found;
    fields::for_each_field(value, [&](std::string_view name, const auto& field) {
      if (found) return;
      found = find_bad_text(field);
      if (found) prefix_field(*found, name);
    });
    return found;
  } else if constexpr (requires {
                         typename T::value_type;
                         value.size();
                       } && !std::is_same_v<T, std::vector<std::uint8_t>>) {
    using E = typename T::value_type;
    if constexpr (std::is_same_v<E, std::string> || fields::HasShape<E>) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto found = find_bad_text(value[i])) {
          prefix_field(*found, fmt::format("[{}]", i));
          return found;
        }
      }
    }
    return std::nullopt;
  } else {
    return std::nullopt;
  }
}

// Fails with the Utf8 error of the first text field of `record` that is not UTF-8.
template <class Record>
[[nodiscard]] Result<void> check_texts(const Record& record) {
  if (auto found = find_bad_text(record)) return std::unexpected(std::move(*found));
  return {};
}

}  // namespace zeb::package::internal
