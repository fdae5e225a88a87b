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

// Packages whose tile memory is known by construction (W is the window's
// base, 0x4c000):
// - tile 1: one weight "w"'s four slices fill the window, outside any segment;
// - tile 2: code [W, W+0x1000), a gap of 0x800, data [W+0x1800, W+0x2800)
//   of which 0x400 hold data (the rest zero fill), a gap of 0x3000, code
//   [W+0x5800, W+0x6000), then a gap of 0x2000 and data from W+0x8000 to the
//   window's end: the largest gap, 0x3000, lies at W+0x2800;
// - tile 3: data [W, W+0x2000) with input "x"'s slice [W+0x1000, W+0x3000)
//   over its second half: 0x2000 of slice, 0x1000 of data, counted once.
package::Application known_memory_application();
// `tiles` tiles numbered from 0, each with 0x1000 of code (+ `code_growth`)
// at the window's base, 0x4000 of data right after it, and its slice of
// weight "w" (0x800) right after that: what code growth moves.
package::Application code_and_data_application(std::uint32_t tiles, std::uint32_t code_growth = 0);
// The same 16 tiles' data and slices placed 0x10000 higher (`moved`):
// a relayout in which nothing grew.
package::Application relaid_application(bool moved);

// The text of an Invalid error, or a description of whatever else it was.
std::string invalid_message(const package::PackageError& error);

}  // namespace zeb::test
