// Samples whose 32-bit counters no plausible run gives: a start before the
// previous sample's start that only a wrap of half the counter's range or
// more would explain, a step of half the range or more (an end before its
// start, say, which only a wrap explains), or a start before the previous
// sample's end (both then count the cycles between). Every reader of samples
// still takes them as wraps, so that totals agree everywhere; the rules
// below say which samples those are, and describe() how every tool says
// so, naming the first of each kind and how many there were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zeb/package/view.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

// Half the 32-bit counter's range: a plausible wrap moves less.
inline constexpr std::uint32_t half_counter_range = std::uint32_t{1} << 31;

// Numerically lower by at most half the range: forward, that is a wrap of
// half the range or more. Lower by more is an ordinary wrap.
[[nodiscard]] constexpr bool starts_before_previous(std::uint32_t previous_start, std::uint32_t start) {
  return start < previous_start && previous_start - start <= half_counter_range;
}

[[nodiscard]] constexpr bool is_long_step(std::uint32_t start, std::uint32_t end) {
  return static_cast<std::uint32_t>(end - start) >= half_counter_range;
}

// Unwrapped as the readers unwrap a tile's counters (each start the previous
// one plus the forward difference, each end its start plus the step), a
// start before the previous sample's end: the forward gap from the previous
// start is shorter than the previous step. Not after a long step: read that
// long, it covers whatever follows, and its own note says so already. (An
// out-of-order start, half the range or more on, overlaps only such a step,
// so no sample is counted both out of order and overlapping.)
[[nodiscard]] constexpr bool overlaps_previous(std::uint32_t previous_start, std::uint32_t previous_end,
                                               std::uint32_t start) {
  const std::uint32_t gap = start - previous_start, step = previous_end - previous_start;
  return !is_long_step(previous_start, previous_end) && gap < step;
}

enum class SampleOddity : std::uint8_t {
  OutOfOrder,   // starts_before_previous
  LongStep,     // is_long_step
  Overlapping,  // overlaps_previous
};
inline constexpr std::size_t sample_oddities = 3;
static_assert(static_cast<std::size_t>(SampleOddity::Overlapping) + 1 == sample_oddities);

// The rules above for a tile's sample at `place` (from 0) with counters
// `start` and `end`, after a sample with `previous_start` and
// `previous_end` (ignored for the first): note(oddity, first, second) for
// each it breaks, with the two counters the oddity is about. The one
// statement of the rules that every walk of samples shares.
template <class Note>
constexpr void check_sample(std::uint64_t place, std::uint32_t previous_start, std::uint32_t previous_end,
                            std::uint32_t start, std::uint32_t end, Note&& note) {
  if (place != 0 && starts_before_previous(previous_start, start)) {
    note(SampleOddity::OutOfOrder, previous_start, start);
  }
  if (is_long_step(start, end)) note(SampleOddity::LongStep, start, end);
  if (place != 0 && overlaps_previous(previous_start, previous_end, start)) {
    note(SampleOddity::Overlapping, previous_end, start);
  }
}

// One kind of oddity in a report: its first sample in report order, the
// two counters it is about (the previous start and its start, its start
// and end, or the previous end and its start), and how many samples have it.
struct OddSampleNote {
  SampleOddity oddity = SampleOddity::OutOfOrder;
  std::uint32_t tile = 0;   // the tile's number
  std::uint64_t place = 0;  // among the tile's samples, from 0
  std::uint32_t first = 0, second = 0;
  std::uint64_t count = 0;
};

// What tools say of it: "tile 3, sample 1: starts at cycle 100, 100 cycles
// before the previous sample's start 200; read as a counter wrap, 4294967196
// cycles later (2 such samples in all)", or for an overlap "tile 3, sample
// 1: starts at cycle 150, 50 cycles before the previous sample's end 200;
// read as overlapping it, those cycles counted in both".
[[nodiscard]] std::string describe(const OddSampleNote& note);

// The report's odd samples from one walk of its counters: a note for each
// kind met, in SampleOddity's order. Fails only when the view's bytes
// changed since it opened (as intact() says), or memory runs out.
[[nodiscard]] Result<std::vector<OddSampleNote>> odd_samples(const ProfileReportView& report);

}  // namespace zeb::package
#pragma GCC visibility pop
