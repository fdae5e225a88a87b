// The analyses' one way out: whatever a walk throws becomes the library's
// error, so that no exception crosses the public functions; for programs
// that run walks of their own too.
#pragma once

#include <cerrno>
#include <exception>
#include <expected>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include <zeb/package/capnp.hpp>
#include <zeb/package/error.hpp>
#include <zeb/package/view.hpp>

namespace zeb::profile::detail {

[[nodiscard]] inline package::PackageError out_of_memory() noexcept {
  return package::PackageError{package::PackageError::Io{std::error_code(ENOMEM, std::generic_category()), {}}};
}

// body()'s result, or the error for what it threw: the message layer's
// exception (bytes that changed under a view), memory running out, or
// anything else, by its words.
template <class Body>
auto catching(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (kj::Exception& e) {
    return std::unexpected(package::capnp_error(std::move(e)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  } catch (const std::exception& e) {
    return std::unexpected(package::PackageError{package::PackageError::Invalid{e.what()}});
  } catch (...) {
    return std::unexpected(package::PackageError{package::PackageError::Invalid{"an analysis failed"}});
  }
}

}  // namespace zeb::profile::detail

namespace zeb::profile {

// body()'s result (a walk of `report`, say), or the library's error for
// what it threw: that the view's bytes changed underneath, where they did
// (the likely cause of any fault in a checked message).
template <class Body>
auto walked(const package::ProfileReportView& report, Body&& body) -> package::Result<decltype(body())> {
  package::Result<decltype(body())> result =
      detail::catching([&]() -> package::Result<decltype(body())> { return body(); });
  if (!result) {
    if (package::Result<void> intact = report.intact(); !intact) return std::unexpected(std::move(intact.error()));
  }
  return result;
}

}  // namespace zeb::profile
