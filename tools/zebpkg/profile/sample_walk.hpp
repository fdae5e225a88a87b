// Walks over a report's samples for the profile commands that read every
// sample (the run's span, summary, pprof, heatmap): each sample's times come
// unwrapped, with the message layer's reader of the sample for whatever else
// a job reads, so that a job fetches only the fields it uses (a view's
// element fetches them all); with a reader for each of two threads
// (work_sharing.hpp shares the tiles out).
#pragma once

#include <cstdint>
#include <string_view>

#include <capnp/serialize.h>

#include <zeb/package/raw.hpp>

#include "profile/odd_samples.hpp"
#include "profile/profile_summary.hpp"
#include "profile/tile_timeline.hpp"

namespace zebpkg {

struct SampleTimes {
  std::uint64_t start = 0;  // unwrapped
  std::uint64_t end = 0;
  zeb::package::wire::CycleSample::Reader sample = {};

  // Read only when asked: it is behind a pointer of its own, the step's.
  [[nodiscard]] zeb::package::ProfileStepKind kind() const {
    return static_cast<zeb::package::ProfileStepKind>(sample.getStep().getKind());
  }
};

// Calls visit(SampleTimes) for each sample of the report's tile at `index`,
// in order, and shows each to `odd` when given. The report was checked when
// its view opened, so the readers meet no fault unless its bytes changed
// since (check_inputs_unchanged then says so).
template <class Visit>
void walk_sample_times(zeb::package::wire::Profile::Reader report, std::size_t index, Visit&& visit,
                       OddSamples* odd = nullptr) {
  const auto tile = report.getTiles()[static_cast<capnp::uint>(index)];
  TileTimeline timeline(odd, index, odd != nullptr ? tile.getPhysicalTile() : 0);
  for (const auto sample : tile.getSamples()) {
    const CycleInterval cycles = timeline.next(sample.getStartCycle(), sample.getEndCycle());
    visit(SampleTimes{.start = cycles.start, .end = cycles.end, .sample = sample});
  }
}

// A message-layer text as a string_view into the message.
[[nodiscard]] inline std::string_view text_of(capnp::Text::Reader text) { return {text.begin(), text.size()}; }

// A reader of the report for each of the two workers (0 and 1).
class WorkerReaders {
 public:
  explicit WorkerReaders(const zeb::package::ProfileReportView& report)
      : first_(zeb::package::raw_message(report), options()), second_(zeb::package::raw_message(report), options()) {}
  [[nodiscard]] zeb::package::wire::Profile::Reader root(int worker) {
    return (worker == 0 ? first_ : second_).getRoot<zeb::package::wire::Profile>();
  }

 private:
  // The view checked the message when it opened.
  static capnp::ReaderOptions options() { return {.traversalLimitInWords = kj::maxValue, .nestingLimit = 64}; }
  capnp::FlatArrayMessageReader first_, second_;
};

}  // namespace zebpkg
