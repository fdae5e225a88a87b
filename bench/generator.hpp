// Packages and reports of realistic shape and chosen size, for benchmarks:
// many tiles with several segments each, bindings spread over the tiles, a
// host exchange and a profiling plan.
#pragma once

#include <cstdint>

#include <zeb/package.hpp>

namespace zeb::bench {

// About `segment_bytes` of segment data over tiles of at most 600 KiB each.
[[nodiscard]] package::Application realistic_application(std::uint64_t segment_bytes);

[[nodiscard]] package::ProfileReport realistic_report(std::uint32_t tiles, std::uint32_t samples_per_tile);

}  // namespace zeb::bench
