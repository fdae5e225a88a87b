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

#include "commands.hpp"
#include "io.hpp"
#include "message_input.hpp"
#include "json_writer.hpp"
#include "profile_summary.hpp"
#include "table.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Serializes the report into memory first, so a failure there is reported under the output's name
// before any byte is written.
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
  // Set together or not at all; info_text() tests the first and then reads both.
  std::optional<std::uint64_t> first_cycle, last_cycle;  // none without samples
  std::uint64_t span_cycles = 0;
  std::optional<double> span_us;  // none without a clock
};

ReportInfo report_info(const Input& input, const zp::ProfileReportView& report) {
  const CycleSpan extent = cycle_span(report);
  // The braces fill the first four members by position, so reordering ReportInfo's fields would
  // put values in the wrong place.
  ReportInfo info{input.name(), report.clock_hz(), report.tiles().size(), extent.samples};
  if (extent.samples != 0) {
    info.first_cycle = extent.first;
    info.last_cycle = extent.last;
  }
  info.span_cycles = extent.last - extent.first;
  // A clock of 0 means unknown and would divide by zero, so `span_us` stays empty. At 100,000,000
  // Hz, a span of 250 cycles gives 2.5 microseconds.
  if (info.clock_hz != 0) {
    info.span_us = static_cast<double>(info.span_cycles) * 1e6 / static_cast<double>(info.clock_hz);
  }
  return info;
}

// The optional fields are handed over as they are, so how a missing value appears is up to the
// writer.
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
  // A report without samples has no cycles line at all; one with samples but no clock has the line
  // without its microseconds.
  if (info.first_cycle) {
    text += fmt::format("cycles: {}..{} ({} cycles{})\n", *info.first_cycle, *info.last_cycle, info.span_cycles,
                        info.span_us ? fmt::format(", {:.3f} us", *info.span_us) : "");
  }
  return text;
}

void print_info(const std::string& path, bool as_json) {
  const Input input = open_message(path, Expect::Report);
  // The view lasts only for this statement. ReportInfo keeps its own string and numbers, so it can
  // be printed afterwards.
  const ReportInfo info = report_info(input, open_report_view(input));
  if (as_json) {
    write_json_document("-", "zebpkg.profile-info", [&](JsonWriter& w) { write_info(w, info); });
  } else {
    write_text("-", info_text(info));
  }
}

struct DiffRow {
  std::string key;
  std::uint64_t count_a = 0, count_b = 0, cycles_a = 0, cycles_b = 0;
  std::array<std::uint64_t, 3> percentiles_a{}, percentiles_b{};  // p50, p95, p99 of the durations
  // Both totals become signed before the subtraction, so a drop comes out negative: 500 then 300
  // gives -200. Totals have to stay below 2^63 for this to hold.
  std::int64_t change() const { return static_cast<std::int64_t>(cycles_b) - static_cast<std::int64_t>(cycles_a); }
};

// The order matches the slots of `percentiles_a` and `percentiles_b`; the output loops pair names
// and values by index.
constexpr std::array<const char*, 3> percentile_names{"p50", "p95", "p99"};

// Joins the two summaries by key. Looking a key up creates a row of zeros, so a group found in
// only one run keeps zeros for the other instead of being dropped.
std::vector<DiffRow> compare(const zp::ProfileReportView& a, const zp::ProfileReportView& b, const std::string& by) {
  std::map<std::string, DiffRow> rows;
  for (const SummaryRow& row : summarize(a, by)) {
    DiffRow& r = rows[row.key];
    r.count_a = row.count;
    r.cycles_a = row.total_cycles;
    r.percentiles_a = {row.p50_cycles, row.p95_cycles, row.p99_cycles};
  }
  for (const SummaryRow& row : summarize(b, by)) {
    // Finds the row that A's loop made, or makes a new one whose A side stays 0.
    DiffRow& r = rows[row.key];
    r.count_b = row.count;
    r.cycles_b = row.total_cycles;
    r.percentiles_b = {row.p50_cycles, row.p95_cycles, row.p99_cycles};
  }
  std::vector<DiffRow> sorted;
  for (auto& [key, row] : rows) {
    // The loops above fill only the numbers, so the key is copied in from the map here.
    row.key = key;
    sorted.push_back(row);
  }
  // Largest changes first, either way; ties by key.
  const bool numeric = numeric_groups(by);
  std::sort(sorted.begin(), sorted.end(), [numeric](const DiffRow& x, const DiffRow& y) {
    // Compares changes without their sign: -500 comes before +200, so large savings are listed as
    // high as large growth.
    const auto size = [](std::int64_t v) { return v < 0 ? -v : v; };
    if (size(x.change()) != size(y.change())) return size(x.change()) > size(y.change());
    return key_less(x.key, y.key, numeric);
  });
  return sorted;
}

// The change in percent of A's cycles; nothing when A had none.
std::optional<double> change_percent(const DiffRow& row) {
  // No percentage exists against a base of 0. Callers must tell this apart from a change of 0:
  // percent_text() may call it "new", and grown_beyond() counts it as over the limit.
  if (row.cycles_a == 0) return std::nullopt;
  return 100.0 * static_cast<double>(row.change()) / static_cast<double>(row.cycles_a);
}

std::string percent_text(const DiffRow& row, bool csv = false) {
  // CSV gets the number unrounded for further calculation, the table two decimals: 300 to 400
  // cycles reads +33.33 there.
  if (const auto percent = change_percent(row))
    return csv ? fmt::format("{:+}", *percent) : fmt::format("{:+.2f}", *percent);
  // Only a group with no cycles in A gets here. If B has none either, nothing changed; otherwise
  // there is no base to compare with.
  return row.cycles_b == 0 ? (csv ? "0" : "0.00") : "new";
}

struct ProfileDiffOptions {
  std::string a, b;
  std::string by = "kernel";
  std::string format = "text";
  // Empty means no threshold, which is not the same as 0: with 0, any growth at all fails the run.
  std::optional<double> fail_above;  // percent
};

// The groups whose cycles grew by more than `limit` percent (a group new in
// B grew without bound), one line each for standard error.
std::vector<std::string> grown_beyond(const std::vector<DiffRow>& rows, const std::string& by, double limit) {
  std::vector<std::string> grown;
  for (const DiffRow& row : rows) {
    // Leaves out groups that shrank or stayed equal, including those with 0 cycles in both runs,
    // which have no percentage and would otherwise pass the next test as new.
    if (row.cycles_b <= row.cycles_a) continue;
    const auto percent = change_percent(row);
    // The limit itself is still allowed: at 10, a group going from 100 to 110 cycles passes and
    // one going to 111 is listed. A group without a percentage falls through and is listed
    // whatever the limit.
    if (percent && *percent <= limit) continue;
    grown.push_back(fmt::format("{} {}: {} cycles -> {} ({}%, more than {}%)", by, zp::quote_text(row.key),
                                row.cycles_a, row.cycles_b, percent_text(row), limit));
  }
  return grown;
}

// The JSON branch writes the rows one by one and returns; text and CSV share a table whose cells
// must follow the header's order.
void print_rows(const ProfileDiffOptions& options, const std::vector<DiffRow>& rows) {
  if (options.format == "json") {
    write_json_document("-", "zebpkg.profile-diff", [&](JsonWriter& w) {
      w.member("by", options.by);
      w.key("rows");
      w.begin_array();
      for (const DiffRow& row : rows) {
        w.begin_object();
        // The writer is told whether this grouping has numeric keys, by the same test that
        // compare() sorts with.
        write_key(w, row.key, numeric_groups(options.by));
        w.member("samples_a", row.count_a);
        w.member("samples_b", row.count_b);
        w.member("cycles_a", row.cycles_a);
        w.member("cycles_b", row.cycles_b);
        w.member("change_cycles", row.change());
        w.member("change_percent", change_percent(row));
        for (std::size_t i = 0; i < percentile_names.size(); ++i) {
          w.member(fmt::format("{}_a", percentile_names[i]), row.percentiles_a[i]);
          w.member(fmt::format("{}_b", percentile_names[i]), row.percentiles_b[i]);
        }
        w.end_object();
      }
      w.end_array();
    });
    return;
  }
  std::vector<std::string> header{options.by, "samples_a", "samples_b",     "cycles_a",
                                  "cycles_b", "change",    "change_percent"};
  // Adds the columns in pairs, p50_a, p50_b, p95_a and so on; the row loop below pushes its cells
  // in the same pairs.
  for (const char* name : percentile_names) {
    header.push_back(fmt::format("{}_a", name));
    header.push_back(fmt::format("{}_b", name));
  }
  Table table{header};
  for (const DiffRow& row : rows) {
    // CSV keeps the raw key, while the text table shows control characters escaped.
    std::vector<std::string> cells{options.format == "csv" ? row.key : zp::escape_controls(row.key),
                                   std::to_string(row.count_a),
                                   std::to_string(row.count_b),
                                   std::to_string(row.cycles_a),
                                   std::to_string(row.cycles_b),
                                   fmt::format("{:+}", row.change()),
                                   percent_text(row, options.format == "csv")};
    for (std::size_t i = 0; i < percentile_names.size(); ++i) {
      cells.push_back(std::to_string(row.percentiles_a[i]));
      cells.push_back(std::to_string(row.percentiles_b[i]));
    }
    table.push_back(std::move(cells));
  }
  write_text("-", render_table(table, options.format == "csv"));
}

// Exit 0, or 1 when a group grew beyond --fail-above.
int print_diff(const ProfileDiffOptions& options) {
  const Input input_a = open_message(options.a, Expect::Report);
  const zp::ProfileReportView a = open_report_view(input_a);
  const Input input_b = open_message(options.b, Expect::Report);
  const zp::ProfileReportView b = open_report_view(input_b);
  const auto rows = compare(a, b, options.by);
  // The rows are printed before the threshold is looked at, so a failing run still shows the full
  // comparison.
  print_rows(options, rows);
  if (!options.fail_above) return exit_ok;
  const auto grown = grown_beyond(rows, options.by, *options.fail_above);
  // Growth lines go to standard error, which keeps standard output readable as CSV or JSON.
  for (const std::string& line : grown) fmt::print(stderr, "zebpkg: profile diff: {}\n", line);
  return grown.empty() ? exit_ok : exit_failure;
}

}  // namespace

// As the handlers run after this function returns, they hold shared pointers to the variables that
// the options fill.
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
  diff->add_option("--by", options->by, "Group by kernel, kind, operation, tile, phase or epoch")
      ->check(CLI::IsMember(group_names));
  add_table_format_options(*diff, options->format, "zebpkg.profile-diff");
  diff->add_option("--fail-above", options->fail_above,
                   "Exit 1 when any group's cycles grew by more than PERCENT (a new group always counts)")
      ->check([](const std::string& text) -> std::string {
        double percent = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
        // The whole text must be one number: "12%" stops short of the end and is refused, and
        // "1e999" is out of range. Writing the test as !(percent >= 0) also turns away NaN, which
        // a plain percent < 0 would let through.
        if (error != std::errc() || end != text.data() + text.size() || !(percent >= 0) || !std::isfinite(percent)) {
          return "a percentage, 0 or more, is expected";
        }
        return {};
      });
  // The handler's return value carries print_diff()'s 0 or 1; trouble leaves as an exception
  // instead.
  on_run(diff, [options] {
    try {
      return print_diff(*options);
    } catch (Failure& failure) {
      // Trouble is 2, so that 1 keeps meaning "a group grew too much".
      failure.status = exit_usage;
      // The failure was caught by reference, so the bare rethrow passes on the same object with
      // its new status.
      throw;
    }
  });
}

}  // namespace zebpkg
