// Allocation failure as the library reports it: an Io error with ENOMEM and
// no path, made without allocating. Every public function that returns a
// Result runs its body through catching_bad_alloc (or catching_capnp, which
// does the same and more), so that std::bad_alloc never crosses the API.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <expected>
#include <new>

#include <zeb/package/error.hpp>

namespace zeb::package::internal {

[[nodiscard]] PackageError out_of_memory() noexcept;

// Runs `body`, which returns a Result, and answers out_of_memory() where it
// runs out of memory.
template <class Body>
auto catching_bad_alloc(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

}  // namespace zeb::package::internal
