// The older walk's span of a report (see profile_summary.hpp), for the
// heatmap until it walks the run's axis.
#include <algorithm>
#include <array>
#include <limits>

#include "profile/odd_samples.hpp"
#include "profile/profile_summary.hpp"
#include "profile/sample_walk.hpp"
#include "util/work_sharing.hpp"

namespace zebpkg {

namespace zp = zeb::package;

namespace {

constexpr CycleSpan no_span{0, std::numeric_limits<std::uint64_t>::max(), 0};

CycleSpan joined(const CycleSpan& a, const CycleSpan& b) {
  return CycleSpan{a.samples + b.samples, std::min(a.first, b.first), std::max(a.last, b.last)};
}

}  // namespace

CycleSpan cycle_span(const zp::ProfileReportView& report, OddSamples* odd) {
  WorkerReaders readers(report);
  std::array<CycleSpan, 2> spans{no_span, no_span};
  share_out(report.tiles().size(), [&](int worker, std::size_t tile) {
    // The tile's own span first: the two workers' spans share a cache line.
    CycleSpan span = no_span;
    walk_sample_times(
        readers.root(worker), tile,
        [&](const SampleTimes& sample) {
          ++span.samples;
          span.first = std::min(span.first, sample.start);  // a tile's first start, as its starts never decrease
          span.last = std::max(span.last, sample.end);
        },
        odd);
    CycleSpan& total = spans[static_cast<std::size_t>(worker)];
    total = joined(total, span);
  });
  CycleSpan span = joined(spans[0], spans[1]);
  if (span.samples == 0) span.first = 0;  // 0..0 without samples
  return span;
}

}  // namespace zebpkg
