#include <zeb/package/odd_samples.hpp>

#include <fmt/format.h>

namespace zeb::package {

std::string describe(const OddSampleNote& note) {
  const std::string in_all = note.count == 1 ? std::string() : fmt::format(" ({} such samples in all)", note.count);
  if (note.oddity == SampleOddity::OutOfOrder) {
    return fmt::format(
        "tile {}, sample {}: starts at cycle {}, {} cycles before the previous sample's start {}; read "
        "as a counter wrap, {} cycles later{}",
        note.tile, note.place, note.second, note.first - note.second, note.first,
        static_cast<std::uint32_t>(note.second - note.first), in_all);
  }
  const std::uint32_t cycles = note.second - note.first;
  return fmt::format(
      "tile {}, sample {}: {}; read as a step of {} cycles{}", note.tile, note.place,
      note.second < note.first
          ? fmt::format("ends at cycle {}, before its start {}", note.second, note.first)
          : fmt::format("runs from cycle {} to {}, half the counter's range or more", note.first, note.second),
      cycles, in_all);
}

std::vector<OddSampleNote> odd_samples(const ProfileReportView& report) {
  OddSampleNote out_of_order{.oddity = SampleOddity::OutOfOrder}, long_step{.oddity = SampleOddity::LongStep};
  const auto note = [](OddSampleNote& kind, std::uint32_t tile, std::uint64_t place, std::uint32_t first,
                       std::uint32_t second) {
    if (kind.count == 0) {
      kind.tile = tile;
      kind.place = place;
      kind.first = first;
      kind.second = second;
    }
    ++kind.count;
  };
  for (const TileProfileRef& tile : report.tiles()) {
    std::uint64_t place = 0;
    std::uint32_t previous_start = 0;
    for (const CycleSampleRef& sample : tile.samples) {
      if (place != 0 && starts_before_previous(previous_start, sample.start_cycle)) {
        note(out_of_order, tile.physical_tile, place, previous_start, sample.start_cycle);
      }
      if (is_long_step(sample.start_cycle, sample.end_cycle)) {
        note(long_step, tile.physical_tile, place, sample.start_cycle, sample.end_cycle);
      }
      previous_start = sample.start_cycle;
      ++place;
    }
  }
  std::vector<OddSampleNote> notes;
  for (const OddSampleNote& kind : {out_of_order, long_step}) {
    if (kind.count != 0) notes.push_back(kind);
  }
  return notes;
}

}  // namespace zeb::package
