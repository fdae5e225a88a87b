// zebpkg profile summary: where the cycles went, by kind, tile, operation,
// kernel, phase or epoch; and the summaries the pages show.
#include <string>
#include <vector>

#include <fmt/format.h>

#include <zeb/profile/summary.hpp>

#include "cli/commands.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "json/json_writer.hpp"
#include "json/message_input.hpp"
#include "io/table.hpp"
#include "profile/run_walk.hpp"
#include "profile/runs/report_info.hpp"
#include "profile/summary/summary_columns.hpp"

namespace zebpkg {

namespace zp = zeb::package;
namespace zpr = zeb::profile;

// The result keeps the order of `by` and any repeats, one grouping per name, so a position in one
// is the same position in the other. The first unknown name throws and nothing is returned.
std::vector<zpr::Grouping> groupings_named(std::span<const std::string> by) {
  std::vector<zpr::Grouping> chosen;
  for (const std::string& name : by) {
    const auto grouping = zpr::grouping_named(name);
    if (!grouping) throw Failure{"--by", fmt::format("unknown grouping {}", name)};
    chosen.push_back(*grouping);
  }
  return chosen;
}

// Pairs names with groups by position alone: for `by` = {"tile", "kind"}, groups[0] must be the
// tile summary. `groups` needs at least as many elements as `by`, since the index is not checked.
// The rows are moved out, so the caller's groups are spent afterwards.
std::vector<Summary> summaries_from(std::span<const std::string> by, std::uint64_t clock_hz,
                                    std::vector<zpr::GroupedSummary>&& groups) {
  std::vector<Summary> summaries;
  for (std::size_t g = 0; g < by.size(); ++g) {
    zpr::GroupedSummary& group = groups[g];
    summaries.push_back(
        Summary{.by = by[g], .clock_hz = clock_hz, .total_cycles = group.total_cycles, .rows = std::move(group.rows)});
  }
  return summaries;
}

std::vector<Summary> summaries_of(const Input& input, const zp::ProfileReportView& report,
                                  std::span<const std::string> by, CycleSpan* span) {
  // Resolved before the timeline is opened, so an unknown name fails before any sample is walked.
  const std::vector<zpr::Grouping> chosen = groupings_named(by);
  const zpr::Timeline timeline = open_timeline(input, report);
  zpr::RunSummary walked = value_or_fail(input.name(), zpr::summarize(report, timeline, chosen, walk_options()));
  warn_odd_samples(input.name(), walked.odd_samples);
  if (span != nullptr) *span = counter_span(timeline, walked.span);
  // `chosen` was built in the order of `by`, which is what the pairing by position relies on.
  return summaries_from(by, report.clock_hz(), std::move(walked.groups));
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
  // One name in gives exactly one summary out, so front() is there; it is moved out before the
  // temporary vector goes away.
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
  // Only the text table gets this note: in CSV it would stand ahead of the heading row, and JSON
  // carries `timed` instead.
  if (!csv && !summary.timed()) out += "clock_hz is 0: durations in cycles only\n";
  write_text(options.output, out + rows_table(columns, summary.rows, csv));
}

}  // namespace

void add_profile_summary_command(CLI::App& profile) {
  auto* summary = profile.add_subcommand("summary", "Cycles per " + group_names_listed() + ", largest first");
  // Shared because parsing fills these fields and the callback reads them after this function has
  // returned; the callback's copy keeps them alive.
  auto options = std::make_shared<SummaryOptions>();
  summary->add_option("REPORT", options->report, "Profile report, or - for standard input")->required();
  // Checked while the line is parsed, against names from the same table that the help text lists.
  summary->add_option("--by", options->by, "Group by " + group_names_listed())->check(CLI::IsMember(group_names));
  add_table_format_options(*summary, options->format, "zebpkg.profile-summary");
  add_output_option(*summary, options->output);
  on_run(summary, [options] { print_summary(*options); });
}

}  // namespace zebpkg
