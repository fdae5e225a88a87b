// Cycles as nanoseconds of a report's clock, for the outputs that speak in
// time (pprof, Perfetto): exact in 128 bits and rounded to the nearest, so
// that no clock, however absurd (1 Hz), wraps a time to a negative number.
#pragma once

#include <cstdint>
#include <limits>

namespace zebpkg {

// The largest time these outputs can carry: their readers hold times as
// signed 64-bit nanoseconds.
inline constexpr std::uint64_t max_nanoseconds = std::numeric_limits<std::int64_t>::max();

// round(cycles * 10^9 / clock_hz), capped at max_nanoseconds; `capped` is
// set when it was. A clock of 0 leaves the cycles as they are.
[[nodiscard]] inline std::uint64_t cycles_to_nanoseconds(std::uint64_t cycles, std::uint64_t clock_hz, bool& capped) {
  if (clock_hz == 0) return cycles;
  __extension__ typedef unsigned __int128 Wide;  // a GNU extension that g++ and clang both have
  const Wide exact = (Wide{cycles} * 1'000'000'000u + clock_hz / 2) / clock_hz;
  if (exact > max_nanoseconds) {
    capped = true;
    return max_nanoseconds;
  }
  return static_cast<std::uint64_t>(exact);
}

// Nanoseconds that add up to the exact total, however they are split: each
// part is the rounded time of all cycles so far less what was already
// given, so no rounding of one part is lost in the sum (a part is within a
// nanosecond of its own rounded time).
class NanosecondCarry {
 public:
  explicit NanosecondCarry(std::uint64_t clock_hz) : clock_hz_(clock_hz) {}
  // Going on after parts that held `cycles_before` in all, as one carry
  // would: so that parts can be given out in pieces, each on a thread.
  NanosecondCarry(std::uint64_t clock_hz, std::uint64_t cycles_before) : clock_hz_(clock_hz), cycles_(cycles_before) {
    given_ = cycles_to_nanoseconds(cycles_before, clock_hz, capped_);
  }
  [[nodiscard]] std::uint64_t next(std::uint64_t cycles) {
    cycles_ += cycles;
    const std::uint64_t total = cycles_to_nanoseconds(cycles_, clock_hz_, capped_);
    const std::uint64_t part = total - given_;
    given_ = total;
    return part;
  }
  // Whether the total went past what the output can carry.
  [[nodiscard]] bool capped() const { return capped_; }

 private:
  std::uint64_t clock_hz_;
  std::uint64_t cycles_ = 0;
  std::uint64_t given_ = 0;
  bool capped_ = false;
};

}  // namespace zebpkg
