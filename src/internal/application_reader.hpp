// The application reader's two passes over a message's root, for the reader
// itself and for views: converting every record, or checking everything a
// conversion checks (in the same order) without copying anything. Neither
// validates.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <zeb/package/records.hpp>

#include "application.capnp.h"

namespace zeb::package::internal {

[[nodiscard]] Result<Application> convert_application(wire::Application::Reader root);
[[nodiscard]] Result<void> check_application(wire::Application::Reader root);

}  // namespace zeb::package::internal
