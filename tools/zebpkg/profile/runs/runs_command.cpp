// zebpkg profile sample, info and diff: a report to start from, what a
// report covers, and two runs compared.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

#include "cli/commands.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/message_input.hpp"
#include "json/json_writer.hpp"
#include "profile/barriers/run_barriers.hpp"
#include "profile/runs/diff_columns.hpp"
#include "profile/profile_summary.hpp"
#include "profile/runs/report_info.hpp"
#include "profile/summary/summary_columns.hpp"
#include "io/table.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Runs three subcommands of profile: one writes a ready-made report, one prints what a report
// covers and one compares two reports. A comparison turns each report into SummaryRows, by sample
// group, barrier or critical-path kernel, joins the two lists by key, then adds times, sorts, and
// marks the groups that grew beyond a limit if one is given. Rows must be measured before they are
// marked, since growth is judged in microseconds when the runs are compared in time. The result is
// written before the lines about grown groups, and those lines decide the exit status.
void write_sample(const std::string& output) {
  std::vector<std::uint8_t> bytes;
  // The report is encoded whole in memory first, so nothing goes to the output until the encoding
  // has succeeded.
  value_or_fail(output_name(output), zp::sample_report().write(bytes));
  write_bytes(output, bytes);
}

}  // namespace

namespace {

std::string info_text(const ReportInfo& info) {
  std::string text = fmt::format("report: {}\nclock: {}\ntiles: {}\nsamples: {}\n", shown(info.file),
                                 info.clock_hz == 0 ? "unknown (0 Hz)" : fmt::format("{} Hz", info.clock_hz),
                                 info.tiles, info.samples);
  // report_info sets both ends or neither, so testing one is enough to read the two; without
  // samples the line is left out.
  if (info.first_cycle) {
    // Cycles 1000 to 4000 at 1 GHz read "1000..4000 (3000 cycles, 3.000 us)"; without a clock the
    // time is dropped and the cycles stay.
    text += fmt::format("cycles: {}..{} ({} cycles{})\n", *info.first_cycle, *info.last_cycle, info.span_cycles,
                        info.span_us ? fmt::format(", {:.3f} us", *info.span_us) : "");
  }
  return text;
}

void print_info(const std::string& path, bool as_json, const std::string& output) {
  const Input input = open_message(path, Expect::Report);
  const ReportInfo info = report_info(input, open_report_view(input));
  if (as_json) {
    write_json_document(output, "zebpkg.profile-info",
                        [&](JsonWriter& w) { write_members(w, report_info_members(), info); });
  } else {
    write_text(output, info_text(info));
  }
}

// A report's barriers over the whole run, or the command's failure.
BarrierAnalysis whole_run_barriers(const Input& input, const zp::ProfileReportView& report) {
  auto analysis = barriers_of(input.name(), report, TraceFilter{}, 1);
  if (!analysis) fail(input.name(), analysis.error().message);
  return *std::move(analysis);
}

// Whether each barrier has an epoch of its own, rising: barriers matched by
// order can then be paired by epoch with another run's.
bool epochs_tell_apart(const BarrierAnalysis& analysis) {
  for (std::size_t i = 0; i < analysis.barriers.size(); ++i) {
    const Barrier& b = analysis.barriers[i];
    // Equal epochs fail as well as falling ones: 3, 5, 5 would give two barriers the key 5, and
    // compare would keep only the later one's figures. A report without barriers passes.
    if (b.epochs_differ || (i != 0 && b.epoch <= analysis.barriers[i - 1].epoch)) return false;
  }
  return true;
}

// Each barrier of a report as a group, keyed by its index or its epoch:
// its tiles, the cycles lost there, and its waits' p50 (the spread), p95
// and p99.
std::vector<SummaryRow> barrier_groups(const BarrierAnalysis& analysis, bool by_epoch) {
  std::vector<SummaryRow> rows;
  for (const Barrier& b : analysis.barriers) {
    rows.push_back(SummaryRow{.key = std::to_string(by_epoch ? b.epoch : b.index),
                              .count = b.tiles,
                              .total_cycles = b.lost_cycles,
                              .p50_cycles = b.spread(),
                              .p95_cycles = b.wait_p95,
                              .p99_cycles = b.wait_p99});
  }
  return rows;
}

// The run's critical path by kernel: its cycles on the path, the path's
// stretches (a barrier's, or the tail) where it ran and their percentiles.
std::vector<SummaryRow> path_groups(const Input& input, const zp::ProfileReportView& report) {
  const BarrierAnalysis analysis = whole_run_barriers(input, report);
  std::vector<SummaryRow> rows;
  for (const PathKernel& k : analysis.path_by_kernel) {
    // The kernel's name is the key, so a kernel on only one run's path still gets a row, with
    // zeros on the other side.
    rows.push_back(SummaryRow{.key = k.kernel,
                              .count = k.stretches,
                              .total_cycles = k.cycles,
                              .p50_cycles = k.stretch_p50,
                              .p95_cycles = k.stretch_p95,
                              .p99_cycles = k.stretch_p99});
  }
  return rows;
}

// Each report's groups, with a word for samples no plausible run gives.
std::vector<SummaryRow> summarize_noting_odd(const Input& input, const zp::ProfileReportView& report,
                                             const std::string& by) {
  // path is not a grouping of samples, so it is taken out before summaries_of. barrier does not
  // come this way: diff_runs sends it to compare_barriers.
  if (by == "path") return path_groups(input, report);
  return std::move(summaries_of(input, report, std::span<const std::string>(&by, 1)).front().rows);
}

// Joins the two lists by key and keeps keys that only one side has. operator[] makes a zeroed row
// on first sight, so a key missing from B keeps count_b at 0, which DiffRow::status reads as
// "gone", and has no percentiles_b. With x at 100 cycles in A, and x at 150 and y at 20 in B, the
// rows are x 100 to 150 and y 0 to 20. Keys must be unique within a side, as a repeat overwrites
// the earlier figures instead of adding to them.
std::vector<DiffRow> compare(const std::vector<SummaryRow>& a, const std::vector<SummaryRow>& b) {
  std::map<std::string, DiffRow> rows;
  for (const SummaryRow& row : a) {
    DiffRow& r = rows[row.key];
    r.count_a = row.count;
    r.cycles_a = row.total_cycles;
    r.percentiles_a = {row.p50_cycles, row.p95_cycles, row.p99_cycles};
  }
  for (const SummaryRow& row : b) {
    DiffRow& r = rows[row.key];
    r.count_b = row.count;
    r.cycles_b = row.total_cycles;
    r.percentiles_b = {row.p50_cycles, row.p95_cycles, row.p99_cycles};
  }
  std::vector<DiffRow> sorted;
  for (auto& [key, row] : rows) {
    // Rows made by operator[] start with an empty key, so it is filled in from the map. The order
    // here is that of text, with "10" before "9", until measure_rows sorts again.
    row.key = key;
    sorted.push_back(row);
  }
  return sorted;
}

// Two runs' barriers paired as `profile barriers` matched them: by epoch
// where either was matched by epoch and both runs' epochs tell their
// barriers apart, else by order; a word where the runs were matched
// differently. Each row shows its barrier's epoch.
std::vector<DiffRow> compare_barriers(const Input& input_a, const zp::ProfileReportView& a, const Input& input_b,
                                      const zp::ProfileReportView& b) {
  const BarrierAnalysis barriers_a = whole_run_barriers(input_a, a), barriers_b = whole_run_barriers(input_b, b);
  const bool epoch_a = barriers_a.matched_by == "epoch", epoch_b = barriers_b.matched_by == "epoch";
  // Both sides must use the same kind of key, so one run whose epochs do not rise puts both on
  // indexes. With epochs 4, 7, 9 in A and 4, 9 in B, pairing by epoch leaves 7 in A alone, while
  // pairing by order would set B's 9 against A's 7.
  const bool by_epoch = (epoch_a || epoch_b) && epochs_tell_apart(barriers_a) && epochs_tell_apart(barriers_b);
  if (epoch_a != epoch_b) {
    warn(input_b.name(), fmt::format("its barriers were matched by {}, {}'s by {}: {}", barriers_b.matched_by,
                                     shown(input_a.name()), barriers_a.matched_by,
                                     by_epoch ? "barriers are paired by epoch"
                                              : "barriers are paired by order, as epochs do not tell them apart"));
  }
  std::vector<DiffRow> rows = compare(barrier_groups(barriers_a, by_epoch), barrier_groups(barriers_b, by_epoch));
  std::map<std::string, std::uint32_t> epochs;
  // The later side overwrites the earlier, hence B first. Paired by order, a barrier with epoch 7
  // in A and 8 in B shows 7; paired by epoch, both sides write the same value.
  for (const BarrierAnalysis* side : {&barriers_b, &barriers_a}) {  // A's epoch where both have the barrier
    for (const Barrier& barrier : side->barriers) {
      epochs[std::to_string(by_epoch ? barrier.epoch : barrier.index)] = barrier.epoch;
    }
  }
  // Each row key was made from one of these barriers by the same choice of epoch or index as in
  // barrier_groups, so at finds it; changing the key in one place alone would make it throw.
  for (DiffRow& row : rows) row.epoch = epochs.at(row.key);
  return rows;
}

// Each row's time, when the runs are compared in time, and the rows
// largest changes first, either way (ties by key).
void measure_rows(std::vector<DiffRow>& rows, const std::string& by, std::uint64_t clock_a, std::uint64_t clock_b,
                  bool timed) {
  // Both times are set together, 0 us for a side without the group, because
  // DiffRow::measured_change reads us_b whenever us_a is set. The clocks divide here, and
  // diff_runs has already refused a clock of 0.
  if (timed) {
    for (DiffRow& row : rows) {
      // Time can turn a change round: 2000 cycles at 1 GHz are 2 us and 3000 at 2 GHz are 1.5 us,
      // so the group grew in cycles but shrank in time.
      row.us_a = static_cast<double>(row.cycles_a) * 1e6 / static_cast<double>(clock_a);
      row.us_b = static_cast<double>(row.cycles_b) * 1e6 / static_cast<double>(clock_b);
    }
  }
  const bool numeric = numeric_groups(by);
  // Sorting has to follow the times, since measured_change gives cycles until us_a is set.
  // std::sort is not stable, so groups with equal changes need the key to come out in the same
  // order each time.
  std::sort(rows.begin(), rows.end(), [numeric](const DiffRow& x, const DiffRow& y) {
    const double size_x = std::abs(x.measured_change()), size_y = std::abs(y.measured_change());
    if (size_x != size_y) return size_x > size_y;
    return key_less(x.key, y.key, numeric);
  });
}

// The defaults stand for options left off the command line. An empty fail_above means no gate at
// all, unlike a limit of 0, under which any growth counts.
struct ProfileDiffOptions {
  std::string a, b;
  std::string by = "kernel";
  std::string format = "text";
  std::string measure = "auto";
  std::optional<double> fail_above = {};  // percent
  std::string output = "-";
};

// Marks the groups whose cycles (or time) grew by more than `limit`
// percent (a group that had no cycles in A and has some in B grew without
// bound), and returns a line for standard error about each.
std::vector<std::string> mark_grown(std::vector<DiffRow>& rows, const std::string& by, double limit) {
  std::vector<std::string> grown;
  for (DiffRow& row : rows) {
    // Groups that shrank or stayed level are done with here, so below this line a missing
    // percentage can only mean that A had no cycles and B has some.
    if (row.measured_change() <= 0) continue;
    const auto percent = row.change_percent();
    // The limit itself still passes: at 10 percent, 1000 to 1100 cycles is let through and 1000 to
    // 1101 is marked. A group without a percentage skips this test and is marked whatever the
    // limit.
    if (percent && *percent <= limit) continue;
    row.over_limit = true;
    // The unit stands with A's figure only, as in "1000 cycles -> 1200 (+20.00%, more than
    // 12.5%)".
    grown.push_back(fmt::format("{} {}: {} -> {} ({}, more than {}%)", by, zp::quote_text(row.key),
                                row.us_a ? fmt::format("{:.3f} us", *row.us_a) : fmt::format("{} cycles", row.cycles_a),
                                row.us_b ? fmt::format("{:.3f}", *row.us_b) : fmt::to_string(row.cycles_b),
                                percent            ? fmt::format("{:+.2f}%", *percent)
                                : row.count_a == 0 ? "new"
                                                   : "none in A's samples",
                                limit));
  }
  return grown;
}

void print_rows(const ProfileDiffOptions& options, const DiffRuns& runs) {
  // over_limit is shown whenever a limit was given, not only when a group exceeded it, so a
  // table's columns do not depend on the outcome.
  const Columns<DiffRow> columns = diff_columns(options.by, options.fail_above.has_value(), runs.timed);
  if (options.format == "json") {
    write_json_document(options.output, "zebpkg.profile-diff", [&](JsonWriter& w) {
      write_members(w, diff_document_members(), runs);
      // The key opens the member whose value write_rows supplies, so nothing may be written
      // between the two.
      w.key("rows");
      write_rows(w, columns, runs.rows);
    });
  } else {
    write_text(options.output, rows_table(columns, runs.rows, options.format == "csv"));
  }
}

// Exit 0, or 1 when a group grew beyond --fail-above.
ExitStatus print_diff(const ProfileDiffOptions& options) {
  const Input input_a = open_message(options.a, Expect::Report);
  const zp::ProfileReportView a = open_report_view(input_a);
  const Input input_b = open_message(options.b, Expect::Report);
  const zp::ProfileReportView b = open_report_view(input_b);
  std::vector<std::string> grown;
  const DiffRuns runs = diff_runs(input_a, a, input_b, b, options.by, options.measure, options.fail_above, grown);
  print_rows(options, runs);
  // These lines go to standard error, which keeps JSON or CSV on standard output whole.
  for (const std::string& line : grown) fmt::print(stderr, "zebpkg: profile diff: {}\n", line);
  // grown is filled only under --fail-above, so without it the runs may differ by any amount and
  // the status is still ok.
  return grown.empty() ? ExitStatus::ok : ExitStatus::differ;
}

}  // namespace

DiffRuns diff_runs(const Input& input_a, const zp::ProfileReportView& a, const Input& input_b,
                   const zp::ProfileReportView& b, const std::string& by, const std::string& measure,
                   std::optional<double> fail_above, std::vector<std::string>& grown) {
  DiffRuns runs{.by = by, .clock_a = a.clock_hz(), .clock_b = b.clock_hz(), .fail_above = fail_above};
  // auto keeps to cycles when the clocks are equal, even when both are 0. A clock of 0 against one
  // of 1 GHz picks time and then fails just below.
  runs.timed = measure == "time" || (measure == "auto" && runs.clock_a != runs.clock_b);
  for (const Input* input : {&input_a, &input_b}) {
    // The input's address tells which side's clock to test. Only a comparison in time divides by
    // the clocks, so one in cycles goes on with an unknown clock.
    if (runs.timed && (input == &input_a ? runs.clock_a : runs.clock_b) == 0) {
      fail(input->name(),
           fmt::format("cannot compare in time: ran at {}; --in cycles compares cycles anyway", clock_text(0)));
    }
  }
  // Without this check an empty B would show A's groups as gone, none of them grown, and the gate
  // would report success.
  if (fail_above) {
    // A gate never passes a run that recorded nothing, as zebpkg-fleet's does not.
    for (const auto& [input, view] : {std::pair{&input_a, &a}, std::pair{&input_b, &b}}) {
      const auto tiles = view->tiles();
      // all_of is true of an empty list, so a report without tiles fails like one whose tiles are
      // all empty; one tile with samples is enough to go on.
      if (std::ranges::all_of(tiles, [](const zp::TileProfileRef& tile) { return tile.samples.empty(); })) {
        fail(input->name(), fmt::format("{}: no gate passes it", zp::no_sample_text()));
      }
    }
  }
  // Barriers need both reports at once, because the keys of one run depend on whether the other's
  // epochs can be used too. Other groupings are summarized run by run and joined afterwards.
  runs.rows = by == "barrier" ? compare_barriers(input_a, a, input_b, b)
                              : compare(summarize_noting_odd(input_a, a, by), summarize_noting_odd(input_b, b, by));
  measure_rows(runs.rows, by, runs.clock_a, runs.clock_b, runs.timed);
  if (runs.clock_a != runs.clock_b) {
    warn(input_b.name(), fmt::format("ran at {}, {} at {}: {}", clock_text(runs.clock_b), shown(input_a.name()),
                                     clock_text(runs.clock_a), compared_how(runs.timed)));
  }
  // The caller's list is replaced, not added to, and is left as it was when there is no limit.
  if (fail_above) grown = mark_grown(runs.rows, by, *fail_above);
  return runs;
}

// The option keeps a reference to measure, so the string must live until the command line has been
// parsed. The help's first letter follows the context: "Compare" alone, "compare" after a prefix.
CLI::Option* add_measure_option(CLI::App& command, std::string& measure, std::string_view context) {
  return command
      .add_option("--in", measure,
                  fmt::format("{}{}ompare cycles, or time (cycles over each run's clock, in us); default auto: time "
                              "when the runs' clocks differ, else cycles. In time, a run at an unknown clock is "
                              "trouble (exit 2)",
                              context, context.empty() ? 'C' : 'c'))
      ->check(CLI::IsMember(measure_names));
}

// Options are filled in when the command line is parsed, after this function has returned, so
// their storage is shared and each handler's copy of the pointer keeps it alive. Plain locals
// would leave the options with dangling references.
void add_profile_run_commands(CLI::App& profile) {
  auto* sample = profile.add_subcommand("sample", "Write a small, realistic report of running the sample package");
  auto output = std::make_shared<std::string>();
  // The output must be named here, while info and diff fall back to standard output.
  sample->add_option("-o,--output", *output, "Report file, or - for standard output")->required();
  on_run(sample, [output] { write_sample(*output); });

  auto* info = profile.add_subcommand("info", "Tiles, samples, cycle span and clock of a report");
  auto info_path = std::make_shared<std::string>();
  auto info_json = std::make_shared<bool>(false);
  auto info_output = std::make_shared<std::string>("-");
  info->add_option("REPORT", *info_path, "Profile report, or - for standard input")->required();
  add_format_options(*info, *info_json, "zebpkg.profile-info");
  add_output_option(*info, *info_output);
  on_run(info, [info_path, info_json, info_output] { print_info(*info_path, *info_json, *info_output); });

  auto* diff = profile.add_subcommand(
      "diff", "Compare two runs by group, largest changes first (exit 0; 1 when --fail-above is exceeded; 2 trouble)");
  auto options = std::make_shared<ProfileDiffOptions>();
  diff->add_option("A", options->a, "The first report")->required();
  diff->add_option("B", options->b, "The second report")->required();
  diff->add_option(
          "--by", options->by,
          "Group by " + group_names_listed() +
              " (default kernel); by barrier: the cycles lost at each and its waits' percentiles; by path: each "
              "kernel's cycles on the critical path")
      ->check(CLI::IsMember(diff_group_names));
  add_table_format_options(*diff, options->format, "zebpkg.profile-diff");
  add_output_option(*diff, options->output);
  diff->add_option("--fail-above", options->fail_above,
                   "Exit 1 when any group's cycles (or time) grew by more than PERCENT (a new group always counts)")
      ->check(percentage());
  add_measure_option(*diff, options->measure);
  on_run(diff, [options] {
    try {
      return print_diff(*options);
    } catch (Failure& failure) {
      // 1 keeps meaning "a group grew too much".
      failure.status = ExitStatus::trouble;
      // The bare throw passes on the same object, which was caught by reference, so the new status
      // goes with it.
      throw;
    }
  });
}

}  // namespace zebpkg
