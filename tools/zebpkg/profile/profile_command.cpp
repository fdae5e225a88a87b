// zebpkg profile: its commands registered, a timeline for trace viewers
// (trace), and report conversion (convert).
#include <algorithm>
#include <limits>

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
#include "profile/odd_samples.hpp"
#include "cli/output_format.hpp"
#include "profile/tile_timeline.hpp"
#include "io/table.hpp"
#include "profile/perfetto_trace.hpp"
#include "cli/selection_options.hpp"

namespace zebpkg {

namespace zp = zeb::package;

namespace {

// Chrome Trace Event JSON, written as it is produced: one track per tile,
// sorted by tile number, one complete event per sample, times from the
// earliest start of any tile (filtered or not, so that traces line up).
void write_trace(const Input& input, const zp::ProfileReportView& report, const TraceFilter& filter, Output& out) {
  constexpr int pid = 1;
  const std::uint64_t clock_hz = report.clock_hz();
  const bool timed = clock_hz != 0;
  // Unwrapped starts never decrease within a tile, so the earliest of all is
  // the earliest first start.
  std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
  for (const zp::TileProfileRef& tile : report.tiles()) {
    if (!tile.samples.empty()) earliest = std::min<std::uint64_t>(earliest, tile.samples[0].start_cycle);
  }
  const auto to_us = [&](std::uint64_t cycles) {
    return timed ? static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz) : static_cast<double>(cycles);
  };

  JsonWriter w(out, -1);
  w.begin_object();
  w.key("traceEvents");
  w.begin_array();
  w.begin_object();
  w.key("name"), w.value("process_name"), w.key("ph"), w.value("M"), w.key("pid"), w.value(pid);
  w.key("args"), w.begin_object(), w.key("name"), w.value("zeb40 profile"), w.end_object();
  w.end_object();
  for (const zp::TileProfileRef& tile : report.tiles()) {
    if (!filter.shows_tile(tile.physical_tile)) continue;
    w.begin_object();
    w.key("name"), w.value("thread_name"), w.key("ph"), w.value("M"), w.key("pid"), w.value(pid);
    w.key("tid"), w.value(tile.physical_tile);
    w.key("args"), w.begin_object(), w.key("name"), w.value(fmt::format("tile {}", tile.physical_tile)), w.end_object();
    w.end_object();
    // Viewers order tracks by name otherwise ("tile 10" before "tile 2").
    w.begin_object();
    w.key("name"), w.value("thread_sort_index"), w.key("ph"), w.value("M"), w.key("pid"), w.value(pid);
    w.key("tid"), w.value(tile.physical_tile);
    w.key("args"), w.begin_object(), w.key("sort_index"), w.value(tile.physical_tile), w.end_object();
    w.end_object();
  }
  std::uint64_t report_samples = 0, shown_samples = 0, shown_tiles = 0;
  OddSamples odd;
  const auto tiles = report.tiles();
  for (std::size_t index = 0; index < tiles.size(); ++index) {
    const zp::TileProfileRef tile = tiles[index];
    report_samples += tile.samples.size();
    if (!filter.shows_tile(tile.physical_tile)) continue;
    ++shown_tiles;
    TileTimeline timeline(&odd, index, tile.physical_tile);
    for (const zp::CycleSampleRef& sample : tile.samples) {
      const zp::ProfileStepRef& step = sample.step;
      const auto [start, end] = timeline.next(sample.start_cycle, sample.end_cycle);
      if (!filter.shows(start, end)) continue;
      ++shown_samples;
      w.begin_object();
      w.key("name"), w.value(step.operation), w.key("cat"), w.value(zp::name(step.kind));
      w.key("ph"), w.value("X"), w.key("pid"), w.value(pid), w.key("tid"), w.value(tile.physical_tile);
      w.key("ts"), w.value(to_us(start - earliest));
      w.key("dur"), w.value(to_us(duration_cycles(sample)));
      w.key("args");
      w.begin_object();
      w.key("kernel"), w.value(step.kernel), w.key("local_index"), w.value(step.local_index);
      w.key("phase"), w.value(step.phase), w.key("epoch"), w.value(step.epoch);
      w.key("start_cycle"), w.value(sample.start_cycle), w.key("end_cycle"), w.value(sample.end_cycle);
      w.key("metadata");
      write_json_value(w, step.metadata);
      w.end_object();
      w.end_object();
    }
  }
  w.end_array();
  warn_if_nothing_shown(input.name(), filter, {report_samples, shown_samples, shown_tiles}, "trace");
  odd.warn(input.name());
  w.key("displayTimeUnit"), w.value("ns");
  w.key("otherData");
  w.begin_object();
  write_envelope(w, "zebpkg.trace");
  w.key("clock_hz"), w.value(clock_hz);
  w.key("time_unit"), w.value(timed ? "microseconds" : "cycles (clock_hz is 0)");
  w.end_object();
  w.end_object();
  out.write("\n");
}

}  // namespace

void add_profile_command(CLI::App& parent) {
  auto* profile = parent.add_subcommand("profile", "Look at profile reports");
  profile->require_subcommand(1);

  add_profile_summary_command(*profile);

  auto* timeline = profile->add_subcommand(
      "trace", "Write a timeline: Chrome Trace Event JSON, or Perfetto's native protobuf trace (--format perfetto)");
  auto report_path = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  auto format = std::make_shared<std::string>();
  auto filter = std::make_shared<TraceFilterOptions>();
  timeline->add_option("REPORT", *report_path, "Profile report, or - for standard input")->required();
  timeline->add_option("-o,--output", *output, "Trace file, or - for standard output")->required();
  timeline
      ->add_option("--format", *format,
                   "json (Perfetto UI, chrome://tracing; small reports) or perfetto (native, with counter tracks); "
                   "default: from the output's name (.json; .pftrace or .perfetto-trace), json for standard output")
      ->check(CLI::IsMember({"json", "perfetto"}));
  add_trace_filter_options(*timeline, *filter);
  on_run(timeline, [report_path, output, format, filter] {
    filter->apply();
    const std::string chosen = output_format(
        *output, *format, {{{".json", "json"}, {".pftrace", "perfetto"}, {".perfetto-trace", "perfetto"}}, "json"});
    const Input input = open_message(*report_path, Expect::Report);
    const zp::ProfileReportView report = open_report_view(input);
    warn_unknown_fields(input, report.unknown_fields());
    Output out(*output);
    Progress progress("writing " + output_name(*output), 0);
    out.track(&progress);
    if (chosen == "perfetto") {
      write_perfetto_trace(input, report, filter->filter, out);
    } else {
      write_trace(input, report, filter->filter, out);
    }
    out.commit();
  });

  add_report_converter(*profile);
  add_profile_run_commands(*profile);
  add_profile_pprof_command(*profile);
  add_profile_heatmap_command(*profile);
  add_profile_barriers_command(*profile);
}

}  // namespace zebpkg
