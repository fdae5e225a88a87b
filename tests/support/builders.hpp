// Applications and reports that tests start from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zeb/package.hpp>

#include "fixtures.hpp"

namespace zeb::test {

using testing::full_application;
using testing::full_report;
using testing::round_trip_application;

// Bytes of an application or report as written by the library.
std::vector<std::uint8_t> package_bytes(const package::Application& app);
std::vector<std::uint8_t> report_bytes(const package::ProfileReport& report);

// A report of one tile whose two samples have an empty kernel (30 cycles)
// and one named "(no kernel)" (20 cycles): what people read of an empty
// name must never merge it with a real one spelled like the placeholder.
package::ProfileReport placeholder_kernel_report();

// Four tiles of kernel "k" compute (operation "a"), then wait at a barrier
// ("sync"): tile 2 arrives at 1600, the others at 1000; all compute ("b")
// from 1700 and meet again, tile 0 last at 3000, the others at 2600; both
// waits end at 3100. 1 GHz.
package::ProfileReport two_barrier_report();

// 16 tiles whose counters start 5,000 cycles before 2^32; tile 3 starts
// 6,000 cycles after the others, past the wrap (its first counter is 1,000).
// Each tile computes 40,000 cycles ("work"), then synchronizes ("sync")
// until 54,000 cycles after the others' start: tile 3 arrives last, 6,000
// cycles after the rest, and the run lasts 54,000 cycles. 1 GHz.
package::ProfileReport wrapping_report();

// 16 tiles pass 5 barriers from cycle 5,000: each works 1,000 cycles
// ("k", "work"), then synchronizes ("sync") until 100 cycles after the
// release, when the next layer starts. Every tile arrives on the same
// cycle, except at barrier 2, where tile 5 works 700 cycles more and the
// 15 others wait for it (10,500 cycles lost); barrier 2 releases at 3,900
// on the run's axis. 1 GHz.
package::ProfileReport one_straggler_report();

// 600 tiles, numbered out of report order, of 40 samples each that cycle
// through kernels, operations, kinds, phases and metadata; every 97th
// tile's counters have wrapped (it starts 556 cycles after the others), and
// tile 5's seventh sample overlaps the one before it. More tiles than a
// walk has chunks, so that threads share them unequally. 1 GHz.
package::ProfileReport many_tile_report();

// The text of an Invalid error, or a description of whatever else it was.
std::string invalid_message(const package::PackageError& error);

}  // namespace zeb::test
