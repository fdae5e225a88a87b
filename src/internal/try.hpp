// Early return for Result-valued conversions (g++ 12's std::expected has no
// and_then): assigns the value, or returns the error from the caller.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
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

#define ZEB_TRY_ASSIGN(target, expression)                                    \
  do {                                                                        \
    auto zeb_result_ = (expression);                                          \
    if (!zeb_result_) return std::unexpected(std::move(zeb_result_.error())); \
    target = std::move(*zeb_result_);                                         \
  } while (false)

// As ZEB_TRY_ASSIGN, and on failure puts the field that `field_name` (an
// expression evaluated only then) names before a Utf8 error's path; see
// prefix_field() in read_pass.hpp.
#define ZEB_TRY_ASSIGN_FIELD(target, expression, field_name)                   \
  do {                                                                         \
    auto zeb_result_ = (expression);                                           \
    if (!zeb_result_) {                                                        \
      ::zeb::package::internal::prefix_field(zeb_result_.error(), field_name); \
      return std::unexpected(std::move(zeb_result_.error()));                  \
    }                                                                          \
    target = std::move(*zeb_result_);                                          \
  } while (false)
