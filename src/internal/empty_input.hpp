// An input without a single byte holds no message, so it is not called a
// malformed one. Its error keeps the message layer's kind, as for every input
// without a whole message, but its text is the word that identify() gives
// such an input, and so zebpkg: "empty", whole.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <zeb/package/error.hpp>

namespace zeb::package::internal {

[[nodiscard]] PackageError empty_input();
[[nodiscard]] bool is_empty_input(const PackageError::Capnp& error);

}  // namespace zeb::package::internal
