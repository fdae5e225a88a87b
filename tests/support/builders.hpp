// Applications and reports that tests start from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zeb/package.hpp>

namespace zeb::test {

// The sample plus a device configuration write and a host exchange with two
// pages, an attach order and one batched host call.
package::Application round_trip_application();

// An application that sets every record and every field to a non-default
// value (valid), so that a field lost on the way shows.
package::Application full_application();

// A report with one sample of every step kind on each of two tiles.
package::ProfileReport full_report();

// Bytes of an application or report as written by the library.
std::vector<std::uint8_t> package_bytes(const package::Application& app);
std::vector<std::uint8_t> report_bytes(const package::ProfileReport& report);

// The text of an Invalid error, or a description of whatever else it was.
std::string invalid_message(const package::PackageError& error);

}  // namespace zeb::test
