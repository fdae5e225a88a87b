// zebpkg profile: where the cycles went (summary), a timeline for trace
// viewers (trace), and report conversion (convert).
#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "commands.hpp"
#include "convert.hpp"
#include "internal/escape.hpp"
#include "io.hpp"
#include "json_records.hpp"
#include "profile_summary.hpp"

namespace zebpkg {

namespace zp = zeb::package;
using json = nlohmann::ordered_json;

// Groups the samples in a map, one row per distinct key, then orders the rows by cost. Because a
// row is made only when a sample needs it, each row has a count of at least 1, and a report
// without samples gives no rows.
std::vector<SummaryRow> summarize(const zp::ProfileReport& report, const std::string& by) {
  std::map<std::string, SummaryRow> rows;
  for (const zp::TileProfile& tile : report.tiles) {
    for (const zp::CycleSample& sample : tile.samples) {
      std::string key;
      if (by == "kind") {
        key = zp::name(sample.step.kind);
      } else if (by == "tile") {
        // Tile numbers become text here, so the map orders them as strings: "10" comes before "2"
        // when their totals are equal.
        key = std::to_string(tile.physical_tile);
      } else if (by == "operation") {
        key = sample.step.operation;
      } else {
        key = sample.step.kernel;
      }
      const std::uint64_t cycles = duration_cycles(sample);
      // A new row starts with this sample's duration as both minimum and maximum; starting the
      // minimum at 0 would pin it there. Count and total start at 0 because the lines below add
      // the first sample as they do later ones. Durations 7, 3 and 5 give count 3, total 15,
      // minimum 3 and maximum 7.
      auto [it, inserted] = rows.try_emplace(key, SummaryRow{key, 0, 0, cycles, cycles});
      SummaryRow& row = it->second;
      ++row.count;
      row.total_cycles += cycles;  // at most 2^32 per sample: no overflow below 2^32 samples
      row.min_cycles = std::min(row.min_cycles, cycles);
      row.max_cycles = std::max(row.max_cycles, cycles);
    }
  }
  std::vector<SummaryRow> sorted;
  sorted.reserve(rows.size());
  for (auto& [key, row] : rows) sorted.push_back(std::move(row));
  // The map hands over its rows in key order, and the stable sort keeps that order among equal
  // totals. A plain sort would lose the tie rule.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SummaryRow& a, const SummaryRow& b) { return a.total_cycles > b.total_cycles; });
  return sorted;
}

namespace {

struct SummaryOptions {
  std::string report;
  std::string by = "kind";
  std::string format = "table";
};

// The clock must not be 0, so callers ask `timed` first. At 250,000,000 Hz, 500 cycles give 2
// microseconds.
double microseconds(double cycles, std::uint64_t clock_hz) { return cycles * 1e6 / static_cast<double>(clock_hz); }

// RFC 4180 quoting for CSV fields.
std::string csv_field(const std::string& text) {
  // A field without a comma, quote or line break goes out unchanged.
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so a"b becomes "a""b" with its outer quotes.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Reads and summarizes the whole report before anything is printed. JSON is built from the numbers
// and returns early; table and CSV share one grid of text cells and differ only in how keys are
// escaped and how the cells are joined.
void print_summary(const SummaryOptions& options) {
  const zp::ProfileReport report = read_report(Input::open(options.report));
  const auto rows = summarize(report, options.by);
  std::uint64_t grand_total = 0;
  for (const SummaryRow& row : rows) grand_total += row.total_cycles;
  const bool timed = report.clock_hz != 0;
  // Rows can exist while all their durations are 0, in which case each share is 0 instead of a
  // division by zero.
  const auto share = [&](const SummaryRow& row) {
    return grand_total == 0 ? 0.0 : 100.0 * static_cast<double>(row.total_cycles) / static_cast<double>(grand_total);
  };
  // The count is never 0 here, since summarize() makes a row only for a sample.
  const auto mean = [](const SummaryRow& row) { return static_cast<double>(row.total_cycles) / static_cast<double>(row.count); };

  if (options.format == "json") {
    json out = json::array();
    for (const SummaryRow& row : rows) {
      json r{{"key", row.key}, {"count", row.count}, {"total_cycles", row.total_cycles}, {"mean_cycles", mean(row)},
             {"min_cycles", row.min_cycles}, {"max_cycles", row.max_cycles}, {"share_percent", share(row)}};
      // Without a clock the time members are left out altogether, so readers of the JSON should
      // look at `timed` before they ask for them.
      if (timed) {
        r["total_us"] = microseconds(static_cast<double>(row.total_cycles), report.clock_hz);
        r["mean_us"] = microseconds(mean(row), report.clock_hz);
        r["min_us"] = microseconds(static_cast<double>(row.min_cycles), report.clock_hz);
        r["max_us"] = microseconds(static_cast<double>(row.max_cycles), report.clock_hz);
      }
      out.push_back(std::move(r));
    }
    write_json("-", {{"format", "zebpkg.profile-summary"}, {"version", 1}, {"by", options.by},
                     {"clock_hz", report.clock_hz}, {"timed", timed}, {"total_cycles", grand_total}, {"rows", out}});
    return;
  }

  std::vector<std::vector<std::string>> table;
  std::vector<std::string> header{options.by, "count", "total_cycles", "mean_cycles", "min_cycles", "max_cycles"};
  // These columns go before the share, in the order in which the row loop below adds its cells.
  // The two places must change together, or values end up under the wrong heading.
  if (timed) header.insert(header.end(), {"total_us", "mean_us", "min_us", "max_us"});
  header.push_back("share_percent");
  table.push_back(header);
  for (const SummaryRow& row : rows) {
    // CSV keeps the key as it is, because csv_field() quotes it later. The table has its control
    // characters escaped, so that a line break in a name cannot split a row.
    std::vector<std::string> cells{options.format == "csv" ? row.key : zp::internal::escape_controls(row.key),
                                   std::to_string(row.count), std::to_string(row.total_cycles), fmt::format("{:.1f}", mean(row)),
                                   std::to_string(row.min_cycles), std::to_string(row.max_cycles)};
    if (timed) {
      for (double cycles : {static_cast<double>(row.total_cycles), mean(row), static_cast<double>(row.min_cycles),
                            static_cast<double>(row.max_cycles)}) {
        cells.push_back(fmt::format("{:.3f}", microseconds(cycles, report.clock_hz)));
      }
    }
    cells.push_back(fmt::format("{:.2f}", share(row)));
    table.push_back(std::move(cells));
  }

  std::string out;
  if (options.format == "csv") {
    for (const auto& cells : table) {
      for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + csv_field(cells[i]);
      out += "\n";
    }
  } else {
    if (!timed) out += "clock_hz is 0: durations in cycles only\n";
    // Each column is as wide as its longest cell, the header included, counted in bytes. All cells
    // must therefore exist before the first line is laid out.
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& cells : table) {
      for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
    }
    for (const auto& cells : table) {
      for (std::size_t i = 0; i < cells.size(); ++i) {
        // The key column is aligned left and the numbers right, with two spaces between columns.
        out += i == 0 ? fmt::format("{:<{}}", cells[i], widths[i]) : fmt::format("  {:>{}}", cells[i], widths[i]);
      }
      out += "\n";
    }
  }
  write_text("-", out);
}

// Chrome Trace Event JSON: one track per tile, one complete event per sample.
json trace(const zp::ProfileReport& report) {
  // All tracks belong to one process, so they share this number and are told apart by `tid`.
  constexpr int pid = 1;
  const bool timed = report.clock_hz != 0;
  // Unwrap each tile's starts in sample order: each start is the previous
  // one plus the 32-bit forward difference.
  std::vector<std::vector<std::uint64_t>> starts(report.tiles.size());
  // The smallest start over all tiles becomes time 0 of the trace. Without samples it keeps this
  // maximum, but then no event reads it.
  std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& samples = report.tiles[t].samples;
    starts[t].reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The narrowing to 32 bits makes the difference wrap as the counter does: from 0xfffffff0 to
      // 0x10 it is 0x20, so the second start becomes 0x100000010. This holds while neighbouring
      // starts lie less than 2^32 cycles apart; a longer gap loses whole turns of the counter.
      const std::uint64_t start =
          i == 0 ? samples[0].start_cycle
                 : starts[t][i - 1] + static_cast<std::uint32_t>(samples[i].start_cycle - samples[i - 1].start_cycle);
      starts[t].push_back(start);
      earliest = std::min(earliest, start);
    }
  }
  // Without a clock, cycles pass through unchanged into `ts` and `dur`, and `time_unit` at the end
  // of the trace says so.
  const auto to_us = [&](std::uint64_t cycles) {
    return timed ? static_cast<double>(cycles) * 1e6 / static_cast<double>(report.clock_hz) : static_cast<double>(cycles);
  };

  json events = json::array();
  // "M" events carry names and no time: this one labels the process, the ones below label each
  // tile's track.
  events.push_back({{"name", "process_name"}, {"ph", "M"}, {"pid", pid}, {"args", {{"name", "zeb40 profile"}}}});
  for (const zp::TileProfile& tile : report.tiles) {
    events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", pid}, {"tid", tile.physical_tile},
                      {"args", {{"name", fmt::format("tile {}", tile.physical_tile)}}}});
  }
  // Walks tiles and samples by index because starts[t][i] belongs to sample i of tile t.
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const zp::TileProfile& tile = report.tiles[t];
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const zp::CycleSample& sample = tile.samples[i];
      json metadata = json::array();
      for (const zp::ProfileMetadata& m : sample.step.metadata) metadata.push_back({{"name", m.name}, {"value", m.value}});
      // An "X" event holds start and duration together, so no matching end event is needed. `ts`
      // counts from the earliest start, while the args keep the raw 32-bit counter values, which
      // may show an end below its start after a wrap.
      events.push_back({{"name", sample.step.operation},
                        {"cat", zp::name(sample.step.kind)},
                        {"ph", "X"},
                        {"pid", pid},
                        {"tid", tile.physical_tile},
                        {"ts", to_us(starts[t][i] - earliest)},
                        {"dur", to_us(duration_cycles(sample))},
                        {"args",
                         {{"kernel", sample.step.kernel},
                          {"local_index", sample.step.local_index},
                          {"phase", sample.step.phase},
                          {"epoch", sample.step.epoch},
                          {"start_cycle", sample.start_cycle},
                          {"end_cycle", sample.end_cycle},
                          {"metadata", metadata}}}});
    }
  }
  return json{{"traceEvents", events},
              {"displayTimeUnit", "ns"},
              {"otherData",
               {{"format", "zebpkg.trace"}, {"version", 1}, {"clock_hz", report.clock_hz},
                {"time_unit", timed ? "microseconds" : "cycles (clock_hz is 0)"}}}};
}

}  // namespace

// Callbacks run during parsing, after this function has returned. The options therefore live in
// shared pointers that the callbacks copy; locals bound by reference would be gone by then.
void add_profile_command(CLI::App& parent, int& /*status*/) {
  auto* profile = parent.add_subcommand("profile", "Look at profile reports");
  profile->require_subcommand(1);

  auto* summary = profile->add_subcommand("summary", "Cycles per kind, tile, operation or kernel, largest first");
  auto options = std::make_shared<SummaryOptions>();
  summary->add_option("REPORT", options->report, "Profile report, or - for standard input")->required();
  summary->add_option("--by", options->by, "Group by kind, tile, operation or kernel")
      ->check(CLI::IsMember({"kind", "tile", "operation", "kernel"}));
  summary->add_option("--format", options->format, "table, csv or json")->check(CLI::IsMember({"table", "csv", "json"}));
  summary->callback([options] { print_summary(*options); });

  auto* timeline = profile->add_subcommand("trace", "Write Chrome Trace Event JSON (Perfetto UI, chrome://tracing)");
  auto report_path = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  timeline->add_option("REPORT", *report_path, "Profile report, or - for standard input")->required();
  timeline->add_option("-o,--output", *output, "Trace file, or - for standard output")->required();
  // Both strings are captured as pointers and read only when the callback runs, once the parser
  // has filled them.
  timeline->callback([report_path, output] {
    write_text(*output, json_text(trace(read_report(Input::open(*report_path))), -1) + "\n");
  });

  add_report_converter(*profile);
}

}  // namespace zebpkg
