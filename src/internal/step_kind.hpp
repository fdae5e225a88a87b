// Step kind numbers as both formats carry them. A kind outside the four
// values can be made with a cast; the writers refuse it exactly as the
// readers would, so no writer produces what its own reader refuses.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include <zeb/package/error.hpp>
#include <zeb/package/records.hpp>

namespace zeb::package::internal {

[[nodiscard]] inline bool is_step_kind(std::uint16_t number) { return number < step_kinds.size(); }

// The package format's refusal (a plain number field, checked by the library).
[[nodiscard]] inline PackageError unknown_plan_step_kind(std::uint16_t number) {
  return PackageError{PackageError::Invalid{fmt::format("unknown profile step kind {}", number)}};
}

// The profile format's refusal (a number outside the schema's enumeration).
[[nodiscard]] inline PackageError unknown_report_step_kind(std::uint16_t number) {
  return PackageError{PackageError::SchemaEnum{number}};
}

// The first step of `steps` whose kind is out of range, as its number.
template <class Steps, class KindOf>
[[nodiscard]] std::optional<std::uint16_t> first_unknown_kind(const Steps& steps, KindOf&& kind_of) {
  for (const auto& step : steps) {
    const auto number = static_cast<std::uint16_t>(kind_of(step));
    if (!is_step_kind(number)) return number;
  }
  return std::nullopt;
}

}  // namespace zeb::package::internal
