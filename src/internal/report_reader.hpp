// The profile report reader's two passes over a message's root, for the
// reader and for views (see application_reader.hpp).
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <zeb/package/profile_report.hpp>

#include "profile.capnp.h"

namespace zeb::package::internal {

[[nodiscard]] Result<ProfileReport> convert_report(wire::Profile::Reader root);
[[nodiscard]] Result<void> check_report(wire::Profile::Reader root);
// The part of check_report before the tiles: a report's shape and a version
// this reader knows.
[[nodiscard]] Result<void> check_report_header(wire::Profile::Reader root);
// check_report over a framed message, under a read's traversal allowance;
// a large one on up to `threads` threads (0: the machine's cores).
// Message-layer faults are thrown. `tiles_fit_schema`, when given, says
// whether the check found every struct below the root no larger than the
// schema's (false when it could not tell).
[[nodiscard]] Result<void> check_report_message(kj::ArrayPtr<const capnp::word> words, unsigned threads = 0,
                                                bool* tiles_fit_schema = nullptr);

}  // namespace zeb::package::internal
