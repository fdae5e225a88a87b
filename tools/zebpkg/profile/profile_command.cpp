// zebpkg profile: where the cycles went (summary), a timeline for trace
// viewers (trace), and report conversion (convert).
#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

#include "cli/commands.hpp"
#include "package/convert.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/message_input.hpp"
#include "io/progress.hpp"
#include "json/json_records.hpp"
#include "json/json_writer.hpp"
#include "profile/profile_summary.hpp"
#include "profile/summary_columns.hpp"
#include "profile/odd_samples.hpp"
#include "cli/output_format.hpp"
#include "util/recently_found.hpp"
#include "profile/sample_walk.hpp"
#include "util/work_sharing.hpp"
#include "io/table.hpp"
#include "cli/selection_options.hpp"

namespace zebpkg {

namespace zp = zeb::package;

namespace {

constexpr CycleSpan no_span{0, std::numeric_limits<std::uint64_t>::max(), 0};

CycleSpan joined(const CycleSpan& a, const CycleSpan& b) {
  return CycleSpan{a.samples + b.samples, std::min(a.first, b.first), std::max(a.last, b.last)};
}

// The span of both workers' shares; 0..0 without samples.
CycleSpan whole_span(const std::array<CycleSpan, 2>& spans) {
  CycleSpan span = joined(spans[0], spans[1]);
  if (span.samples == 0) span.first = 0;
  return span;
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
  return whole_span(spans);
}

namespace {

// One worker's groups. Keys are views into the message, or numbers' text
// kept here.
class PartialSummary {
 public:
  struct Group {
    SummaryRow row = {};
    std::vector<std::uint32_t> durations = {};  // for the percentiles
  };

  void add(std::string_view key, std::uint32_t cycles) {
    Group& group = *recent_.get(key, [&](std::string_view found) { return &groups_[found]; });  // nodes stay put
    SummaryRow& row = group.row;
    if (row.count == 0) row.min_cycles = row.max_cycles = cycles;
    ++row.count;
    row.total_cycles += cycles;  // at most 2^32 per sample: no overflow below 2^32 samples
    row.min_cycles = std::min<std::uint64_t>(row.min_cycles, cycles);
    row.max_cycles = std::max<std::uint64_t>(row.max_cycles, cycles);
    group.durations.push_back(cycles);
  }

  std::string_view number_key(std::uint32_t number) {
    const auto [it, added] = number_keys_.try_emplace(number);
    if (added) it->second = std::to_string(number);
    return it->second;
  }

  // Takes in `other`'s groups (whose keys must outlive this); `other` is
  // added to no more.
  void merge(PartialSummary& other) {
    other.recent_.forget();
    for (auto& [key, theirs] : other.groups_) {
      auto [it, inserted] = groups_.try_emplace(key, std::move(theirs));
      if (inserted) continue;
      SummaryRow& row = it->second.row;
      row.count += theirs.row.count;
      row.total_cycles += theirs.row.total_cycles;
      row.min_cycles = std::min(row.min_cycles, theirs.row.min_cycles);
      row.max_cycles = std::max(row.max_cycles, theirs.row.max_cycles);
      it->second.durations.insert(it->second.durations.end(), theirs.durations.begin(), theirs.durations.end());
      theirs.durations = {};
    }
  }

  // The rows with their percentiles, in no particular order.
  std::vector<SummaryRow> rows() {
    std::vector<SummaryRow> rows;
    rows.reserve(groups_.size());
    for (auto& [key, group] : groups_) {
      SummaryRow& row = group.row;
      row.key = std::string(key);
      row.p50_cycles = percentile(group.durations, 50);
      row.p95_cycles = percentile(group.durations, 95);
      row.p99_cycles = percentile(group.durations, 99);
      group.durations = {};  // freed as we go
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  std::unordered_map<std::string_view, Group> groups_;
  RecentlyFound<Group*> recent_;
  std::unordered_map<std::uint32_t, std::string> number_keys_;  // nodes stay put: keys point into them
};

}  // namespace

std::vector<std::vector<SummaryRow>> summarize(const zp::ProfileReportView& report, std::span<const std::string> by,
                                               OddSamples* odd, CycleSpan* span) {
  std::vector<Grouping> chosen;
  for (const std::string& name : by) {
    const GroupingInfo* named = grouping_named(name);
    if (named == nullptr) throw Failure{"--by", fmt::format("unknown grouping {}", name)};
    chosen.push_back(named->grouping);
  }
  // Tiles are shared out between two workers, each with groups of its own
  // for every grouping, all filled in one walk; the percentiles are taken
  // once their durations are together.
  WorkerReaders readers(report);
  std::array<std::vector<PartialSummary>, 2> partial;
  for (auto& worker : partial) worker.resize(chosen.size());
  std::array<CycleSpan, 2> spans{no_span, no_span};
  std::vector<std::string_view> tile_keys(chosen.size());
  share_out(report.tiles().size(), [&](int worker, std::size_t index) {
    std::vector<PartialSummary>& groups = partial[static_cast<std::size_t>(worker)];
    const auto root = readers.root(worker);
    std::string_view tile_key;
    for (std::size_t g = 0; g < chosen.size(); ++g) {
      if (chosen[g] == Grouping::Tile) {
        tile_key = groups[g].number_key(root.getTiles()[static_cast<capnp::uint>(index)].getPhysicalTile());
      }
    }
    CycleSpan tile_span = no_span;  // the tile's own first: the two workers' spans share a cache line
    walk_sample_times(
        root, index,
        [&](const SampleTimes& sample) {
          ++tile_span.samples;
          tile_span.first = std::min(tile_span.first, sample.start);
          tile_span.last = std::max(tile_span.last, sample.end);
          const auto cycles = static_cast<std::uint32_t>(sample.end - sample.start);
          for (std::size_t g = 0; g < chosen.size(); ++g) {
            std::string_view key = tile_key;
            switch (chosen[g]) {
              case Grouping::Kind:
                key = zp::name(sample.kind());
                break;
              case Grouping::Tile:
                break;
              case Grouping::Operation:
                key = text_of(sample.sample.getStep().getOperation());
                break;
              case Grouping::Kernel:
                key = text_of(sample.sample.getStep().getKernel());
                break;
              case Grouping::Phase:
                key = groups[g].number_key(sample.sample.getStep().getPhase());
                break;
              case Grouping::Epoch:
                key = groups[g].number_key(sample.sample.getStep().getEpoch());
                break;
            }
            groups[g].add(key, cycles);
          }
        },
        odd);
    CycleSpan& total = spans[static_cast<std::size_t>(worker)];
    total = joined(total, tile_span);
  });
  if (span != nullptr) *span = whole_span(spans);
  std::vector<std::vector<SummaryRow>> all;
  for (std::size_t g = 0; g < chosen.size(); ++g) {
    partial[0][g].merge(partial[1][g]);
    std::vector<SummaryRow> sorted = partial[0][g].rows();
    const bool numeric = numeric_groups(by[g]);
    std::sort(sorted.begin(), sorted.end(), [numeric](const SummaryRow& a, const SummaryRow& b) {
      return a.total_cycles != b.total_cycles ? a.total_cycles > b.total_cycles : key_less(a.key, b.key, numeric);
    });
    all.push_back(std::move(sorted));
  }
  return all;
}

std::vector<SummaryRow> summarize(const zp::ProfileReportView& report, const std::string& by, OddSamples* odd) {
  return std::move(summarize(report, std::span<const std::string>(&by, 1), odd).front());
}

std::vector<Summary> summaries_of(const Input& input, const zp::ProfileReportView& report,
                                  std::span<const std::string> by, CycleSpan* span) {
  OddSamples odd;
  std::vector<std::vector<SummaryRow>> rows = summarize(report, by, &odd, span);
  odd.warn(input.name());
  std::vector<Summary> summaries;
  for (std::size_t g = 0; g < by.size(); ++g) {
    Summary& summary =
        summaries.emplace_back(Summary{.by = by[g], .clock_hz = report.clock_hz(), .rows = std::move(rows[g])});
    for (const SummaryRow& row : summary.rows) summary.total_cycles += row.total_cycles;
  }
  return summaries;
}

namespace {

struct SummaryOptions {
  std::string report = {};
  std::string by = "kind";
  std::string format = "text";
  std::string output = "-";
};

void print_summary(const SummaryOptions& options) {
  const Input input = open_message(options.report, Expect::Report);
  const zp::ProfileReportView report = open_report_view(input);
  const Summary summary = std::move(summaries_of(input, report, std::span<const std::string>(&options.by, 1)).front());
  const Columns<SummaryRow> columns = summary_columns(summary);
  if (options.format == "json") {
    write_json_document(options.output, "zebpkg.profile-summary", [&](JsonWriter& w) {
      write_members(w, summary_document_members(), summary);
      w.key("rows");
      write_rows(w, columns, summary.rows);
    });
    return;
  }
  const bool csv = options.format == "csv";
  std::string out;
  if (!csv && !summary.timed()) out += "clock_hz is 0: durations in cycles only\n";
  write_text(options.output, out + rows_table(columns, summary.rows, csv));
}

}  // namespace

void add_profile_command(CLI::App& parent) {
  auto* profile = parent.add_subcommand("profile", "Look at profile reports");
  profile->require_subcommand(1);

  auto* summary = profile->add_subcommand("summary", "Cycles per " + group_names_listed() + ", largest first");
  auto options = std::make_shared<SummaryOptions>();
  summary->add_option("REPORT", options->report, "Profile report, or - for standard input")->required();
  summary->add_option("--by", options->by, "Group by " + group_names_listed())->check(CLI::IsMember(group_names));
  add_table_format_options(*summary, options->format, "zebpkg.profile-summary");
  add_output_option(*summary, options->output);
  on_run(summary, [options] { print_summary(*options); });

  add_profile_trace_command(*profile);

  add_report_converter(*profile);
  add_profile_run_commands(*profile);
  add_profile_pprof_command(*profile);
  add_profile_heatmap_command(*profile);
  add_profile_barriers_command(*profile);
}

}  // namespace zebpkg
