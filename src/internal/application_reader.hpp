// The application reader's two passes over a message's root, for the reader
// itself and for views: converting every record, or checking everything a
// conversion checks (in the same order) without copying anything. Neither
// validates.
#pragma once

#include <zeb/package/records.hpp>

#include "application.capnp.h"

namespace zeb::package::internal {

[[nodiscard]] Result<Application> convert_application(wire::Application::Reader root);
[[nodiscard]] Result<void> check_application(wire::Application::Reader root);

}  // namespace zeb::package::internal
