// The sample package: one tile with one segment, valid as it stands.
// Tools and checks start from it; each call builds a fresh application.
#pragma once

#include <zeb/package/records.hpp>

namespace zeb::package {

[[nodiscard]] Application sample();

}  // namespace zeb::package
