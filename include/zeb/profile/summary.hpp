// Where a run's cycles went: its samples grouped by kind, tile, operation,
// kernel, phase or epoch, every chosen grouping filled in one walk. Each
// group's count, total, least and greatest duration are exact, and so are
// its nearest-rank percentiles.
//
//   auto summary = zeb::profile::summarize(view, std::array{Grouping::Kernel});
//   if (summary) for (const SummaryRow& row : summary->groups[0].rows) ...
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <zeb/package/error.hpp>
#include <zeb/package/view.hpp>
#include <zeb/profile/grouping.hpp>
#include <zeb/profile/percentile.hpp>
#include <zeb/profile/odd_sample_tally.hpp>
#include <zeb/profile/sink.hpp>
#include <zeb/profile/timeline.hpp>

#pragma GCC visibility push(default)
namespace zeb::profile {

struct SummaryRow {
  std::string key = {};  // a kind's name, a kernel or operation name, or a number's text
  std::uint64_t count = 0;
  std::uint64_t total_cycles = 0;
  std::uint64_t min_cycles = 0;
  std::uint64_t max_cycles = 0;
  // Nearest-rank percentiles of the samples' durations.
  std::uint64_t p50_cycles = 0;
  std::uint64_t p95_cycles = 0;
  std::uint64_t p99_cycles = 0;
};

struct GroupedSummary {
  Grouping grouping = {};
  std::vector<SummaryRow> rows = {};  // most cycles first, ties by key (key_less)
  std::uint64_t total_cycles = 0;     // of every row
};

// The sink: a summary for each of `groupings`, in their order, of the
// samples the selection shows. The report's bytes must outlive the walk's
// partials (text keys point into them).
class SummarySink {
 public:
  explicit SummarySink(std::vector<Grouping> chosen, Selection selection = {});

  class Partial : public SinkPartial {
   public:
    Partial(const SummarySink& sink);
    Partial(Partial&&) noexcept;
    Partial& operator=(Partial&&) noexcept;
    ~Partial();

    void begin(const TileSamples& tile);
    void sample(const TileSamples& tile, const PlacedSample& sample);
    void merge(Partial&& later);

    struct Tables;  // the groups of each grouping

   private:
    friend class SummarySink;
    const SummarySink* sink_;
    std::unique_ptr<Tables> tables_;
  };

  [[nodiscard]] Partial partial() const { return Partial(*this); }
  [[nodiscard]] bool wants(const TileSamples& tile) const;
  // The rows, their percentiles found on up to `threads` threads.
  [[nodiscard]] std::vector<GroupedSummary> finish(Partial&& all, unsigned threads = 1) const;

  [[nodiscard]] const std::vector<Grouping>& groupings() const { return groupings_; }

 private:
  std::vector<Grouping> groupings_;
  Selection selection_;
};

// What summarize gives: the summaries, the span of the samples they
// summarise, and what the walk met that its outputs should say once.
struct RunSummary {
  std::vector<GroupedSummary> groups = {};  // in the order asked
  RunSpan span = {};
  OddSampleTally odd_samples = {};
  std::optional<std::uint32_t> repeated_tile = {};  // as Timeline::repeated_tile
};

// A summary of `report` by each of `by` (none: the span alone), in one walk
// on `options.threads`. Fails when the view's bytes changed since it opened,
// or memory runs out; every thread count gives the same result.
[[nodiscard]] package::Result<RunSummary> summarize(const package::ProfileReportView& report,
                                                    std::span<const Grouping> by, const WalkOptions& options = {});
// The same on `timeline`, the report's, already opened.
[[nodiscard]] package::Result<RunSummary> summarize(const package::ProfileReportView& report, const Timeline& timeline,
                                                    std::span<const Grouping> by, const WalkOptions& options = {});

}  // namespace zeb::profile
#pragma GCC visibility pop
