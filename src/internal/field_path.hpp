// Where in a record a UTF-8 error lies: each level of a read or check puts
// its field's name before the path the level below found.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <string>
#include <string_view>
#include <variant>

#include <zeb/package/error.hpp>

namespace zeb::package::internal {

// Puts `prefix` before the field path of a Utf8 error ("weights" before
// "[2].name"); other errors name no field.
inline void prefix_field(PackageError& error, std::string_view prefix) {
  auto* utf8 = std::get_if<PackageError::Utf8>(&error.value);
  if (utf8 == nullptr) return;
  const bool joined = !utf8->field.empty() && utf8->field.front() != '[';
  utf8->field = std::string(prefix) + (joined ? "." : "") + utf8->field;
}

}  // namespace zeb::package::internal
