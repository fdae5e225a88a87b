// The sample package: one tile with one segment, valid as it stands.
// Tools and checks start from it; each call builds a fresh application.
#pragma once

#include <zeb/package/profile_report.hpp>
#include <zeb/package/records.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

[[nodiscard]] Application sample();

// A small, realistic report of running the sample: tile 0 going through
// load, compute, synchronisation and idle steps for six iterations, with
// durations that vary as measured ones do (the same every time).
[[nodiscard]] ProfileReport sample_report();

}  // namespace zeb::package
#pragma GCC visibility pop
