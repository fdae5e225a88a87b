/*
 * Walks each tile's samples in stored order and condenses what check_sample flags into at most one
 * note per kind of oddity: the details of its first occurrence and a running total. A note's first
 * and second hold different cycles for each kind, and describe picks the sentence that fits them.
 * The notes are returned only once the report's bytes are found unchanged.
 */
#include <zeb/package/odd_samples.hpp>

#include <array>

#include <capnp/serialize.h>
#include <fmt/format.h>

#include <zeb/package/raw.hpp>

#include "internal/message_io.hpp"

namespace zeb::package {

std::string describe(const OddSampleNote& note) {
  const std::string in_all = note.count == 1 ? std::string() : fmt::format(" ({} such samples in all)", note.count);
  switch (note.oddity) {
    // Here first is the previous sample's start and second this one's. With 100 and 40 the sample
    // starts 60 cycles early, or 4294967236 cycles later once the 32-bit subtraction wraps.
    case SampleOddity::OutOfOrder:
      return fmt::format(
          "tile {}, sample {}: starts at cycle {}, {} cycles before the previous sample's start {}; read "
          "as a counter wrap, {} cycles later{}",
          note.tile, note.place, note.second, note.first - note.second, note.first,
          static_cast<std::uint32_t>(note.second - note.first), in_all);
    // Here first is the previous sample's end. The unsigned difference holds across a counter
    // wrap: end 5 and start 4294967290 share 11 cycles.
    case SampleOddity::Overlapping:
      return fmt::format(
          "tile {}, sample {}: starts at cycle {}, {} cycles before the previous sample's end {}; read as "
          "overlapping it, those cycles counted in both{}",
          note.tile, note.place, note.second, static_cast<std::uint32_t>(note.first - note.second), note.first, in_all);
    case SampleOddity::LongStep:
      break;
  }
  // Here first and second are one sample's own start and end; 100 to 40 wraps to 4294967236
  // cycles.
  const std::uint32_t cycles = note.second - note.first;
  return fmt::format(
      "tile {}, sample {}: {}; read as a step of {} cycles{}", note.tile, note.place,
      note.second < note.first
          ? fmt::format("ends at cycle {}, before its start {}", note.second, note.first)
          : fmt::format("runs from cycle {} to {}, half the counter's range or more", note.first, note.second),
      cycles, in_all);
}

Result<std::vector<OddSampleNote>> odd_samples(const ProfileReportView& report) {
  std::array<OddSampleNote, sample_oddities> kinds{};
  // A slot's index is its oddity's numeric value, by which the callback below finds it, so the
  // enum's values must stay below sample_oddities.
  for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k].oddity = static_cast<SampleOddity>(k);
  // The message layer's readers of the counters alone (a view's element
  // reads every field of the sample, and takes over ten times as long); the
  // message was checked when the view opened, so the reader needs no limit.
  Result<std::vector<OddSampleNote>> notes = internal::catching_capnp([&]() -> Result<std::vector<OddSampleNote>> {
    capnp::FlatArrayMessageReader message(raw_message(report),
                                          {.traversalLimitInWords = kj::maxValue, .nestingLimit = 64});
    for (const auto tile : message.getRoot<wire::Profile>().getTiles()) {
      const std::uint32_t number = tile.getPhysicalTile();
      std::uint64_t place = 0;
      // Reset for each tile, so no sample is compared with another tile's.
      std::uint32_t previous_start = 0, previous_end = 0;
      for (const auto sample : tile.getSamples()) {
        const std::uint32_t start = sample.getStartCycle(), end = sample.getEndCycle();
        check_sample(place, previous_start, previous_end, start, end,
                     [&](SampleOddity oddity, std::uint32_t first, std::uint32_t second) {
                       OddSampleNote& kind = kinds[static_cast<std::size_t>(oddity)];
                       // The count rises on every hit, but the details stay those of the first.
                       if (kind.count++ == 0) {
                         kind.tile = number;
                         kind.place = place;
                         kind.first = first;
                         kind.second = second;
                       }
                     });
        previous_start = start;
        previous_end = end;
        ++place;
      }
    }
    std::vector<OddSampleNote> met;
    for (const OddSampleNote& kind : kinds) {
      if (kind.count != 0) met.push_back(kind);
    }
    return met;
  });
  // Bytes that changed under the view are the answer, whatever the walk met.
  if (Result<void> intact = report.intact(); !intact) return std::unexpected(std::move(intact.error()));
  return notes;
}

}  // namespace zeb::package
