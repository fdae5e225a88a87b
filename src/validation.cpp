// Application::validate and validate_host_batch_ends: the structural rules
// that every written and every read package passes, checked in a fixed
// order so that the first broken rule is the one reported.
#include <zeb/package/validation.hpp>

#include "internal/validation_rules.hpp"

namespace zeb::package {

Result<void> Application::validate() const { return internal::validate_application(*this); }

Result<void> validate_host_batch_ends(const HostCall& call, std::string_view direction,
                                      std::span<const std::uint32_t> ends, std::size_t slice_count) {
  return internal::check_batch_ends(call.name, direction, ends, slice_count);
}

}  // namespace zeb::package
