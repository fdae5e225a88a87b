// zebpkg profile sample, info and diff: a report to start from, what a
// report covers, and two runs compared.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

#include "cli/commands.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/message_input.hpp"
#include "profile/odd_samples.hpp"
#include "json/json_writer.hpp"
#include "profile/profile_summary.hpp"
#include "io/table.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// The report is serialized whole into memory before the output is opened for writing, and a
// failure there is reported under the output's name.
void write_sample(const std::string& output) {
  std::vector<std::uint8_t> bytes;
  if (auto written = zp::sample_report().write(bytes); !written) fail(output_name(output), written.error());
  write_bytes(output, bytes);
}

// What a report covers.
struct ReportInfo {
  std::string file;
  std::uint64_t clock_hz = 0;
  std::uint64_t tiles = 0;
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> first_cycle, last_cycle;  // none without samples
  std::uint64_t span_cycles = 0;
  std::optional<double> span_us;  // none without a clock
};

// One walk of the report, cycle_span's, yields the extent and the sample count and fills odd on
// the way, so odd can only warn after it.
ReportInfo report_info(const Input& input, const zp::ProfileReportView& report) {
  OddSamples odd;
  const CycleSpan extent = cycle_span(report, &odd);
  odd.warn(input.name());
  // These values fill the first four members in declaration order. Three of them are integers of
  // one type, so reordering ReportInfo's fields would swap them without an error.
  ReportInfo info{input.name(), report.clock_hz(), report.tiles().size(), extent.samples};
  // The count decides, not the cycles: a first cycle of 0 is a real one, while no samples must
  // leave both optionals empty.
  if (extent.samples != 0) {
    info.first_cycle = extent.first;
    info.last_cycle = extent.last;
  }
  // Unsigned, and done even without samples, so it relies on cycle_span giving a last no smaller
  // than its first in that case too.
  info.span_cycles = extent.last - extent.first;
  if (info.clock_hz != 0) {
    // Converted to double before multiplying, so a long span loses precision instead of wrapping:
    // 3,000,000 cycles at 1,500,000,000 Hz are 2000 us.
    info.span_us = static_cast<double>(info.span_cycles) * 1e6 / static_cast<double>(info.clock_hz);
  }
  return info;
}

// The values go out raw where info_text puts words: a clock of 0 stays the number 0 here.
void write_info(JsonWriter& w, const ReportInfo& info) {
  w.member("file", info.file);
  w.member("clock_hz", info.clock_hz);
  w.member("tiles", info.tiles);
  w.member("samples", info.samples);
  w.member("first_cycle", info.first_cycle);
  w.member("last_cycle", info.last_cycle);
  w.member("span_cycles", info.span_cycles);
  w.member("span_us", info.span_us);
}

std::string info_text(const ReportInfo& info) {
  std::string text = fmt::format("report: {}\nclock: {}\ntiles: {}\nsamples: {}\n", shown(info.file),
                                 info.clock_hz == 0 ? "unknown (0 Hz)" : fmt::format("{} Hz", info.clock_hz),
                                 info.tiles, info.samples);
  // Testing one optional is enough, as report_info sets first_cycle and last_cycle together;
  // without samples the line is left out.
  if (info.first_cycle) {
    // Cycles 100 to 1600 at 1 GHz read "100..1600 (1500 cycles, 1.500 us)"; without a clock the
    // time and its comma are dropped.
    text += fmt::format("cycles: {}..{} ({} cycles{})\n", *info.first_cycle, *info.last_cycle, info.span_cycles,
                        info.span_us ? fmt::format(", {:.3f} us", *info.span_us) : "");
  }
  return text;
}

// The report's view is a temporary that lasts only through report_info; ReportInfo owns its string
// and numbers, so both formats print from it alone.
void print_info(const std::string& path, bool as_json) {
  const Input input = open_message(path, Expect::Report);
  const ReportInfo info = report_info(input, open_report_view(input));
  if (as_json) {
    write_json_document("-", "zebpkg.profile-info", [&](JsonWriter& w) { write_info(w, info); });
  } else {
    write_text("-", info_text(info));
  }
}

// One group in both runs. The zeros and empty percentiles it starts with are what a side without
// the group keeps.
struct DiffRow {
  std::string key;
  // The counts, not the cycles, tell whether a side has the group, because samples may take no
  // cycles at all.
  std::uint64_t count_a = 0, count_b = 0, cycles_a = 0, cycles_b = 0;
  // p50, p95, p99 of the durations; none on a side without the group.
  std::optional<std::array<std::uint64_t, 3>> percentiles_a, percentiles_b;
  bool over_limit = false;  // grew by more than --fail-above
  // Each total is made signed before subtracting, so that shrinking from 300 to 100 gives -200 and
  // not a huge unsigned number. Totals are expected to stay below 2^63.
  std::int64_t change() const { return static_cast<std::int64_t>(cycles_b) - static_cast<std::int64_t>(cycles_a); }
  // "new" in B only, "gone" from B, else empty: a group with samples of no
  // cycles on both sides is neither.
  std::string_view status() const { return count_a == 0 ? "new" : count_b == 0 ? "gone" : ""; }
};

// In the order in which compare fills the percentile arrays: print_rows uses one index for both
// the name and the value.
constexpr std::array<const char*, 3> percentile_names{"p50", "p95", "p99"};

// Each report's groups, with a word for samples no plausible run gives.
std::vector<SummaryRow> summarize_noting_odd(const Input& input, const zp::ProfileReportView& report,
                                             const std::string& by) {
  // A collector for each report, so that a warning names the input whose samples caused it.
  OddSamples odd;
  auto rows = summarize(report, by, &odd);
  odd.warn(input.name());
  return rows;
}

// Joins the two summaries by key: a row is made by whichever side names the key first, so groups
// found in only one run are kept.
std::vector<DiffRow> compare(const std::vector<SummaryRow>& a, const std::vector<SummaryRow>& b,
                             const std::string& by) {
  std::map<std::string, DiffRow> rows;
  // Values are assigned, not added, so each summary is expected to hold a key once; a repeated key
  // would keep only its last row.
  for (const SummaryRow& row : a) {
    DiffRow& r = rows[row.key];
    r.count_a = row.count;
    r.cycles_a = row.total_cycles;
    r.percentiles_a = {row.p50_cycles, row.p95_cycles, row.p99_cycles};
  }
  // Finds the row A made, or adds one whose A side stays zero, which is what status reads as
  // "new".
  for (const SummaryRow& row : b) {
    DiffRow& r = rows[row.key];
    r.count_b = row.count;
    r.cycles_b = row.total_cycles;
    r.percentiles_b = {row.p50_cycles, row.p95_cycles, row.p99_cycles};
  }
  std::vector<DiffRow> sorted;
  for (auto& [key, row] : rows) {
    row.key = key;
    sorted.push_back(row);
  }
  // Largest changes first, either way; ties by key.
  const bool numeric = numeric_groups(by);
  // Changes of +300, -500 and +20 come out as -500, +300, +20. std::sort does not keep the order
  // of equals, so the tie by key is what makes the output repeatable.
  std::sort(sorted.begin(), sorted.end(), [numeric](const DiffRow& x, const DiffRow& y) {
    const auto size = [](std::int64_t v) { return v < 0 ? -v : v; };
    if (size(x.change()) != size(y.change())) return size(x.change()) > size(y.change());
    return key_less(x.key, y.key, numeric);
  });
  return sorted;
}

// The change in percent of A's cycles; nothing when A had none (a group
// new in B, or one whose samples in A took no cycles).
std::optional<double> change_percent(const DiffRow& row) {
  // Keeps an infinity or NaN from a division by zero out of the output and out of mark_grown's
  // comparison.
  if (row.cycles_a == 0) return std::nullopt;
  // From 200 to 250 cycles is 25; a group gone from B is -100, the lowest there can be.
  return 100.0 * static_cast<double>(row.change()) / static_cast<double>(row.cycles_a);
}

// For people: the percentage, "-" where there is none (status says why).
std::string percent_shown(const DiffRow& row) {
  if (const auto percent = change_percent(row)) return fmt::format("{:+.2f}", *percent);
  // With no cycles in A, none in B either means no change, while some in B is growth that no
  // percentage expresses.
  return row.cycles_b == 0 ? "+0.00" : "-";
}

struct ProfileDiffOptions {
  std::string a, b;
  std::string by = "kernel";
  std::string format = "text";
  // Absent means no check at all, unlike 0, which lets no growth pass.
  std::optional<double> fail_above;  // percent
};

// Marks the groups whose cycles grew by more than `limit` percent (a group
// that had no cycles in A and has some in B grew without bound), and
// returns a line for standard error about each.
std::vector<std::string> mark_grown(std::vector<DiffRow>& rows, const std::string& by, double limit) {
  std::vector<std::string> grown;
  for (DiffRow& row : rows) {
    // With shrunk and unchanged groups out of the way, a missing percentage below can only mean
    // growth from zero cycles.
    if (row.cycles_b <= row.cycles_a) continue;
    const auto percent = change_percent(row);
    // The limit itself passes: at 10, going from 100 to 110 cycles is accepted and to 111 is
    // marked. Without a percentage no limit helps, and the group is marked.
    if (percent && *percent <= limit) continue;
    row.over_limit = true;
    grown.push_back(fmt::format("{} {}: {} cycles -> {} ({}, more than {}%)", by, zp::quote_text(row.key), row.cycles_a,
                                row.cycles_b,
                                percent            ? fmt::format("{:+.2f}%", *percent)
                                : row.count_a == 0 ? "new"
                                                   : "none in A's samples",
                                limit));
  }
  return grown;
}

// The clocks travel with the rows because JSON reports them and print_diff compares them; the rows
// are still changed by mark_grown before printing.
struct DiffRuns {
  std::uint64_t clock_a = 0, clock_b = 0;
  std::vector<DiffRow> rows;
};

// JSON is written and returns early; CSV and text share one table and differ in its header, its
// cells and its rendering.
void print_rows(const ProfileDiffOptions& options, const DiffRuns& runs) {
  const bool numeric = numeric_groups(options.by);
  const auto& rows = runs.rows;
  if (options.format == "json") {
    write_json_document("-", "zebpkg.profile-diff", [&](JsonWriter& w) {
      w.member("by", options.by);
      w.member("clock_hz_a", runs.clock_a);
      w.member("clock_hz_b", runs.clock_b);
      w.member("fail_above_percent", options.fail_above);
      w.key("rows");
      w.begin_array();
      for (const DiffRow& row : rows) {
        w.begin_object();
        write_key(w, row.key, numeric);
        w.member("samples_a", row.count_a);
        w.member("samples_b", row.count_b);
        w.member("cycles_a", row.cycles_a);
        w.member("cycles_b", row.cycles_b);
        w.member("change_cycles", row.change());
        w.member("change_percent", change_percent(row));
        w.member("status", row.status());
        // Written even without --fail-above, when it is false in every row; the table has this
        // column only with the option.
        w.member("over_limit", row.over_limit);
        for (std::size_t i = 0; i < percentile_names.size(); ++i) {
          // Picks the percentile at this index, or nothing for a side without the group, so that
          // an absent group is not taken for one with durations of 0.
          const auto side = [i](const auto& percentiles) {
            return percentiles ? std::optional<std::uint64_t>((*percentiles)[i]) : std::nullopt;
          };
          w.member(fmt::format("{}_a", percentile_names[i]), side(row.percentiles_a));
          w.member(fmt::format("{}_b", percentile_names[i]), side(row.percentiles_b));
        }
        w.end_object();
      }
      w.end_array();
    });
    return;
  }
  // CSV names its columns as JSON does, keeps numbers in the number columns
  // (an empty cell where there is none) and the words in `status`; the
  // text table is for people, with the grouping's name over its keys.
  const bool csv = options.format == "csv";
  // The cells below are pushed in exactly this order; a column added here needs its cell at the
  // same place in every row.
  std::vector<std::string> header{csv ? "key" : options.by, "samples_a",      "samples_b", "cycles_a", "cycles_b",
                                  "change_cycles",          "change_percent", "status"};
  for (const char* name : percentile_names) {
    header.push_back(fmt::format("{}_a", name));
    header.push_back(fmt::format("{}_b", name));
  }
  if (options.fail_above) header.push_back("over_limit");
  Table table{header};
  // Only these groupings have names for keys, where text output goes through shown_name; CSV keeps
  // the key as it is.
  const bool named = options.by == "kernel" || options.by == "operation";
  for (const DiffRow& row : rows) {
    const auto percent = change_percent(row);
    // Text rounds the percentage and CSV does not: from 3 to 4 cycles is +33.33 in one and
    // +33.333333333333336 in the other.
    std::vector<std::string> cells{
        csv ? row.key : zp::escape_controls(named ? shown_name(row.key, options.by) : row.key),
        std::to_string(row.count_a),
        std::to_string(row.count_b),
        std::to_string(row.cycles_a),
        std::to_string(row.cycles_b),
        fmt::format("{:+}", row.change()),
        csv ? (percent ? fmt::format("{:+}", *percent) : "") : percent_shown(row),
        std::string(row.status())};
    for (std::size_t i = 0; i < percentile_names.size(); ++i) {
      // A before B within each percentile, matching the header's p50_a, p50_b, p95_a and so on.
      for (const auto& side : {row.percentiles_a, row.percentiles_b}) {
        cells.push_back(side ? std::to_string((*side)[i]) : (csv ? "" : "-"));
      }
    }
    // Under the same condition as its header, so that rows and header stay equally wide.
    if (options.fail_above) cells.push_back(csv ? (row.over_limit ? "true" : "false") : (row.over_limit ? "yes" : ""));
    table.push_back(std::move(cells));
  }
  write_text("-", render_table(table, csv));
}

// Exit 0, or 1 when a group grew beyond --fail-above.
int print_diff(const ProfileDiffOptions& options) {
  // Both inputs are named locals so that they outlive the views opened on them, which the
  // summaries read.
  const Input input_a = open_message(options.a, Expect::Report);
  const zp::ProfileReportView a = open_report_view(input_a);
  const Input input_b = open_message(options.b, Expect::Report);
  const zp::ProfileReportView b = open_report_view(input_b);
  DiffRuns runs{
      a.clock_hz(), b.clock_hz(),
      compare(summarize_noting_odd(input_a, a, options.by), summarize_noting_odd(input_b, b, options.by), options.by)};
  // Only a warning: the rows and the exit status still follow from cycles alone.
  if (runs.clock_a != runs.clock_b) {
    warn(input_b.name(), fmt::format("ran at {} Hz, {} at {} Hz: the runs are compared in cycles, which last "
                                     "differently",
                                     runs.clock_b, shown(input_a.name()), runs.clock_a));
  }
  std::vector<std::string> grown;
  // Must come before print_rows, which reads the over_limit marks this sets.
  if (options.fail_above) grown = mark_grown(runs.rows, options.by, *options.fail_above);
  print_rows(options, runs);
  // Sent to standard error after the table, so that JSON or CSV on standard output stays
  // parseable.
  for (const std::string& line : grown) fmt::print(stderr, "zebpkg: profile diff: {}\n", line);
  return grown.empty() ? exit_ok : exit_failure;
}

}  // namespace

// The options live in shared pointers because parsing fills them, and the callbacks read them,
// after this function has returned; each callback's copy keeps its options alive.
void add_profile_run_commands(CLI::App& profile) {
  auto* sample = profile.add_subcommand("sample", "Write a small, realistic report of running the sample package");
  auto output = std::make_shared<std::string>();
  sample->add_option("-o,--output", *output, "Report file, or - for standard output")->required();
  on_run(sample, [output] { write_sample(*output); });

  auto* info = profile.add_subcommand("info", "Tiles, samples, cycle span and clock of a report");
  auto info_path = std::make_shared<std::string>();
  auto info_json = std::make_shared<bool>(false);
  info->add_option("REPORT", *info_path, "Profile report, or - for standard input")->required();
  add_format_options(*info, *info_json, "zebpkg.profile-info");
  on_run(info, [info_path, info_json] { print_info(*info_path, *info_json); });

  auto* diff = profile.add_subcommand(
      "diff", "Compare two runs by group, largest changes first (exit 0; 1 when --fail-above is exceeded; 2 trouble)");
  auto options = std::make_shared<ProfileDiffOptions>();
  diff->add_option("A", options->a, "The first report")->required();
  diff->add_option("B", options->b, "The second report")->required();
  diff->add_option("--by", options->by, "Group by " + group_names_listed() + " (default kernel)")
      ->check(CLI::IsMember(group_names));
  add_table_format_options(*diff, options->format, "zebpkg.profile-diff");
  diff->add_option("--fail-above", options->fail_above,
                   "Exit 1 when any group's cycles grew by more than PERCENT (a new group always counts)")
      ->check([](const std::string& text) -> std::string {
        double percent = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
        // The end check refuses trailing text such as "5%". from_chars also reads "nan" and "inf":
        // the negated comparison refuses the first, since NaN compares false, and isfinite the
        // second.
        if (error != std::errc() || end != text.data() + text.size() || !(percent >= 0) || !std::isfinite(percent)) {
          return "a percentage, 0 or more, is expected";
        }
        // To CLI11 an empty string means the value is accepted, and any other text is the error to
        // show.
        return {};
      });
  on_run(diff, [options] {
    try {
      // The result becomes the exit status, so print_diff's 1 for a grown group passes through
      // untouched.
      return print_diff(*options);
    } catch (Failure& failure) {
      // Trouble is 2, so that 1 keeps meaning "a group grew too much".
      failure.status = exit_usage;
      // Rethrows the same object, which was caught by reference, so the status just set goes with
      // it.
      throw;
    }
  });
}

}  // namespace zebpkg
