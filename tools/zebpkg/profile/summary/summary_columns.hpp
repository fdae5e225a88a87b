// `profile summary`'s result, described once: a report's cycles by group
// and the columns of a row, from which the text table, CSV and JSON are made.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zeb/profile/summary.hpp>

#include "io/input.hpp"
#include "json/result_columns.hpp"
#include "profile/profile_summary.hpp"

namespace zebpkg {

struct Summary {
  std::string by = {};
  std::uint64_t clock_hz = 0;
  std::uint64_t total_cycles = 0;
  std::vector<SummaryRow> rows = {};

  [[nodiscard]] bool timed() const { return clock_hz != 0; }
};

// A report's summaries by each of `by`, from one walk, as `profile summary`
// prints them (and its span, when asked); samples no plausible run gives are
// said once, naming `input`.
[[nodiscard]] std::vector<Summary> summaries_of(const Input& input, const zeb::package::ProfileReportView& report,
                                                std::span<const std::string> by, CycleSpan* span = nullptr);

// The same from the groups of a walk of the caller's, by each of `by`.
[[nodiscard]] std::vector<Summary> summaries_from(std::span<const std::string> by, std::uint64_t clock_hz,
                                                  std::vector<zeb::profile::GroupedSummary>&& groups);
// The groupings named `by`; a name that is none fails for --by.
[[nodiscard]] std::vector<zeb::profile::Grouping> groupings_named(std::span<const std::string> by);

// The document's own members, before its rows.
[[nodiscard]] inline Columns<Summary> summary_document_members() {
  return {
      {.name = "by", .cell = [](const Summary& s) -> Cell { return Word{.raw = s.by}; }},
      {.name = "clock_hz", .cell = [](const Summary& s) -> Cell { return s.clock_hz; }},
      {.name = "timed", .cell = [](const Summary& s) -> Cell { return Flag{s.timed()}; }},
      {.name = "total_cycles", .cell = [](const Summary& s) -> Cell { return s.total_cycles; }},
  };
}

// A group's key as people, CSV and JSON read it: kernels and operations
// by their shown names in tables, numbers as numbers in JSON.
[[nodiscard]] inline Word group_key(const std::string& key, std::string_view by) {
  // The critical path's rows are kernels.
  const std::string_view name = by == "path" ? "kernel" : by;
  const bool named = name == "kernel" || name == "operation";
  return Word{.raw = key, .shown = named ? shown_name(key, name) : std::string(), .number = numeric_groups(by)};
}

// The columns of a summary's rows, in JSON's order; tables put the share
// last, after the times (which a report without a clock has none of).
// A row's share of its summary's cycles (`total_cycles`), in percent (0 of none).
[[nodiscard]] inline double share_percent(const SummaryRow& row, std::uint64_t total_cycles) {
  return total_cycles == 0 ? 0.0 : 100.0 * static_cast<double>(row.total_cycles) / static_cast<double>(total_cycles);
}

[[nodiscard]] inline Columns<SummaryRow> summary_columns(const Summary& summary) {
  const std::string by = summary.by;
  const double clock_hz = static_cast<double>(summary.clock_hz);
  const auto mean = [](const SummaryRow& row) {
    return static_cast<double>(row.total_cycles) / static_cast<double>(row.count);
  };
  const auto us = [clock_hz](double cycles) { return Real{.value = cycles * 1e6 / clock_hz, .places = 3}; };
  Columns<SummaryRow> columns{
      {.name = "key",
       .cell = [by](const SummaryRow& r) -> Cell { return group_key(r.key, by); },
       .heading = by,
       .csv_heading = by},
      {.name = "count", .cell = [](const SummaryRow& r) -> Cell { return r.count; }, .summed = true},
      {.name = "total_cycles", .cell = [](const SummaryRow& r) -> Cell { return r.total_cycles; }, .summed = true},
      {.name = "mean_cycles",
       .cell = [mean](const SummaryRow& r) -> Cell { return Real{.value = mean(r), .places = 1}; }},
      {.name = "min_cycles", .cell = [](const SummaryRow& r) -> Cell { return r.min_cycles; }},
      {.name = "max_cycles", .cell = [](const SummaryRow& r) -> Cell { return r.max_cycles; }},
      {.name = "p50_cycles", .cell = [](const SummaryRow& r) -> Cell { return r.p50_cycles; }},
      {.name = "p95_cycles", .cell = [](const SummaryRow& r) -> Cell { return r.p95_cycles; }},
      {.name = "p99_cycles", .cell = [](const SummaryRow& r) -> Cell { return r.p99_cycles; }},
      {.name = "share_percent",
       .cell = [total = summary.total_cycles](const SummaryRow& r) -> Cell {
         return Real{.value = share_percent(r, total), .places = 2};
       },
       .last_in_table = true,
       .summed = true},
  };
  if (summary.timed()) {
    columns.push_back({.name = "total_us",
                       .cell = [us](const SummaryRow& r) -> Cell { return us(static_cast<double>(r.total_cycles)); },
                       .summed = true});
    columns.push_back({.name = "mean_us", .cell = [us, mean](const SummaryRow& r) -> Cell { return us(mean(r)); }});
    columns.push_back({.name = "min_us",
                       .cell = [us](const SummaryRow& r) -> Cell { return us(static_cast<double>(r.min_cycles)); }});
    columns.push_back({.name = "max_us",
                       .cell = [us](const SummaryRow& r) -> Cell { return us(static_cast<double>(r.max_cycles)); }});
  }
  return columns;
}

}  // namespace zebpkg
