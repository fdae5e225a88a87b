// Valid applications and reports that fill every record and field, for
// tests, the mutation campaign's corpus and benchmarks.
#pragma once

#include <zeb/package.hpp>

namespace zeb::testing {

// The sample plus a device configuration write and a host exchange with two
// pages, an attach order and one batched host call.
package::Application round_trip_application();

// An application that sets every record and every field to a non-default
// value (valid), so that a field lost on the way shows.
package::Application full_application();

// A report with one sample of every step kind on each of two tiles.
package::ProfileReport full_report();

}  // namespace zeb::testing
