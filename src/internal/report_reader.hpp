// The profile report reader's two passes over a message's root, for the
// reader and for views (see application_reader.hpp).
#pragma once

#include <zeb/package/profile_report.hpp>

#include "profile.capnp.h"

namespace zeb::package::internal {

[[nodiscard]] Result<ProfileReport> convert_report(wire::Profile::Reader root);
[[nodiscard]] Result<void> check_report(wire::Profile::Reader root);
// check_report over a framed message, under a read's traversal allowance;
// a large one on two threads. Message-layer faults are thrown.
[[nodiscard]] Result<void> check_report_message(kj::ArrayPtr<const capnp::word> words);

}  // namespace zeb::package::internal
