// `profile diff`'s result, described once: two runs' cycles by group and the
// columns of a row, from which the text table, CSV and JSON are made.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <zeb/package/shown.hpp>
#include <zeb/package/view.hpp>

#include "io/input.hpp"
#include "json/result_columns.hpp"
#include "profile/summary/summary_columns.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zebpkg {

// Runs compare by any grouping of samples, barrier by barrier, or by the
// kernels on their critical paths.
inline const std::vector<std::string> diff_group_names = [] {
  std::vector<std::string> names = group_names;
  names.emplace_back("barrier");
  names.emplace_back("path");
  return names;
}();

// What runs are compared in: `--in` of profile diff and report --baseline.
// auto is time where the clocks differ (cycles of different clocks last
// differently), else cycles; time needs both clocks.
inline const std::vector<std::string> measure_names{"auto", "cycles", "time"};

// --in MEASURE of a command that compares runs, its help after `context`
// ("With --baseline: ").
CLI::Option* add_measure_option(CLI::App& command, std::string& measure, std::string_view context = "");

// A clock for people, and how runs at different clocks were compared, in
// the words zebpkg-fleet uses too.
using zeb::package::clock_text;
using zeb::package::compared_how;

struct DiffRow {
  std::string key = {};
  std::uint64_t count_a = 0, count_b = 0, cycles_a = 0, cycles_b = 0;
  // The cycles' time in microseconds, when the runs are compared in time.
  std::optional<double> us_a = {}, us_b = {};
  // p50, p95, p99 of the durations; none on a side without the group.
  std::optional<std::array<std::uint64_t, 3>> percentiles_a = {}, percentiles_b = {};
  bool over_limit = false;                  // grew by more than --fail-above
  std::optional<std::uint32_t> epoch = {};  // by barrier: the barrier's (A's where both have it)
  [[nodiscard]] std::int64_t change() const {
    return static_cast<std::int64_t>(cycles_b) - static_cast<std::int64_t>(cycles_a);
  }
  // The change in what is compared: microseconds or cycles.
  [[nodiscard]] double measured_change() const { return us_a ? *us_b - *us_a : static_cast<double>(change()); }
  // "new" in B only, "gone" from B, else empty: a group with samples of no
  // cycles on both sides is neither.
  [[nodiscard]] std::string_view status() const { return count_a == 0 ? "new" : count_b == 0 ? "gone" : ""; }
  // The change in percent of A's cycles (or time); nothing when A had none
  // (a group new in B, or one whose samples in A took no cycles).
  [[nodiscard]] std::optional<double> change_percent() const {
    if (cycles_a == 0) return std::nullopt;
    return 100.0 * measured_change() / (us_a ? *us_a : static_cast<double>(cycles_a));
  }
};

// Two runs compared: the document's own members and its rows.
struct DiffRuns {
  std::string by = {};
  std::uint64_t clock_a = 0, clock_b = 0;
  bool timed = false;                     // compared in time (else cycles)
  std::optional<double> fail_above = {};  // percent
  std::vector<DiffRow> rows = {};
};

// Runs A and B compared by `by` in `measure` (one of measure_names) as
// `profile diff` compares them (warnings said, naming the inputs; a
// comparison in time of a run without a clock fails); with `fail_above`,
// the groups that grew beyond it are marked and a line about each goes to
// `grown`.
[[nodiscard]] DiffRuns diff_runs(const Input& input_a, const zeb::package::ProfileReportView& a, const Input& input_b,
                                 const zeb::package::ProfileReportView& b, const std::string& by,
                                 const std::string& measure, std::optional<double> fail_above,
                                 std::vector<std::string>& grown);

[[nodiscard]] inline Columns<DiffRuns> diff_document_members() {
  return {
      {.name = "by", .cell = [](const DiffRuns& d) -> Cell { return Word{.raw = d.by}; }},
      {.name = "clock_hz_a", .cell = [](const DiffRuns& d) -> Cell { return d.clock_a; }},
      {.name = "clock_hz_b", .cell = [](const DiffRuns& d) -> Cell { return d.clock_b; }},
      {.name = "in", .cell = [](const DiffRuns& d) -> Cell { return Word{.raw = d.timed ? "time" : "cycles"}; }},
      {.name = "fail_above_percent", .cell = [](const DiffRuns& d) { return cell_or_missing(d.fail_above); }},
  };
}

inline constexpr std::array<const char*, 3> percentile_names{"p50", "p95", "p99"};

// The columns of a comparison's rows, in JSON's order. Tables show
// over_limit only under a gate (--fail-above), after the percentiles, and
// the times only in time; CSV names the key column `key`, as JSON does.
[[nodiscard]] inline Columns<DiffRow> diff_columns(std::string_view by, bool gated, bool timed) {
  const std::string grouping(by);
  Columns<DiffRow> columns{
      {.name = "key",
       .cell = [grouping](const DiffRow& r) -> Cell { return group_key(r.key, grouping); },
       .heading = grouping},
      {.name = "samples_a", .cell = [](const DiffRow& r) -> Cell { return r.count_a; }},
      {.name = "samples_b", .cell = [](const DiffRow& r) -> Cell { return r.count_b; }},
      {.name = "cycles_a", .cell = [](const DiffRow& r) -> Cell { return r.cycles_a; }},
      {.name = "cycles_b", .cell = [](const DiffRow& r) -> Cell { return r.cycles_b; }},
      {.name = "us_a", .cell = [](const DiffRow& r) -> Cell { return cell_or_missing(r.us_a); }, .in_table = timed},
      {.name = "us_b", .cell = [](const DiffRow& r) -> Cell { return cell_or_missing(r.us_b); }, .in_table = timed},
      {.name = "change_cycles", .cell = [](const DiffRow& r) -> Cell { return Change{r.change()}; }},
      // For people "-" where there is none (status says why), "+0.00" where
      // neither side took any cycles.
      {.name = "change_percent",
       .cell = [](const DiffRow& r) -> Cell {
         if (const auto percent = r.change_percent()) return Real{.value = *percent, .places = 2, .sign = true};
         return Missing{r.cycles_b == 0 ? "+0.00" : "-"};
       }},
      {.name = "status", .cell = [](const DiffRow& r) -> Cell { return Word{.raw = std::string(r.status())}; }},
      {.name = "over_limit",
       .cell = [](const DiffRow& r) -> Cell { return Flag{r.over_limit}; },
       .in_table = gated,
       .last_in_table = true},
  };
  if (by == "barrier") {
    columns.insert(columns.begin() + 1, {.name = "epoch", .cell = [](const DiffRow& r) -> Cell {
                                           if (r.epoch) return std::uint64_t{*r.epoch};
                                           return Missing{};
                                         }});
  }
  for (std::size_t i = 0; i < percentile_names.size(); ++i) {
    for (const bool b : {false, true}) {
      columns.push_back(
          {.name = fmt::format("{}_{}", percentile_names[i], b ? 'b' : 'a'), .cell = [i, b](const DiffRow& r) -> Cell {
             const auto& side = b ? r.percentiles_b : r.percentiles_a;
             if (side) return (*side)[i];
             return Missing{};
           }});
    }
  }
  return columns;
}

}  // namespace zebpkg
