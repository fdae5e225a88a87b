/*
 * Writes a profile report as a JSON trace in which each shown tile is a thread of one process and
 * each shown sample a complete event. write_json_trace first writes the naming events for the
 * process and tiles, then walks the samples. tile_events renders a tile's events into a buffer of
 * its own, and the walk's second callback appends the buffers to the output. Counts from both
 * passes feed the warning about an empty selection, so it comes after the walk.
 */
#include "profile/exports/json_trace.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include <zeb/profile/raw_text.hpp>

#include "io/warnings.hpp"
#include "json/json_records.hpp"
#include "json/json_writer.hpp"
#include "profile/exports/ordered_walk.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;
using zeb::profile::text_view;

// Every event carries this same id, which is what puts all tiles under the one named process.
constexpr int pid = 1;

// A tile's events, each a complete event, comma-separated, as the array of
// trace events takes them.
struct TileEvents {
  std::string bytes;
  // Also tells tile_events whether a comma is due, and write_json_trace whether the buffer holds
  // anything.
  std::uint64_t shown_samples = 0;
};

// Touches no shared output or counter: the text and the count go back to the caller, which joins
// them.
TileEvents tile_events(const zeb::profile::TileSamples& tile, const TraceFilter& selection, std::uint64_t clock_hz) {
  // Trace timestamps are in microseconds: 3,000 cycles at 1.5 GHz become 2. With a clock of 0 the
  // cycles pass through unchanged, and otherData's time_unit says so.
  const auto to_us = [&](std::uint64_t cycles) {
    return clock_hz != 0 ? static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz)
                         : static_cast<double>(cycles);
  };
  TileEvents events;
  Output out(&events.bytes);
  JsonWriter w(out, -1);  // each event a document of its own: the commas are written here
  tile.for_each([&](const zeb::profile::PlacedSample& sample) {
    // Hidden samples are skipped before the count goes up, so a comma is written only between two
    // shown events.
    if (!selection.shows(sample.start, sample.end)) return;
    if (events.shown_samples++ != 0) out.write(",");
    const auto& step = sample.step();
    w.begin_object();
    w.key("name"), w.value(text_view(step.getOperation())), w.key("cat"), w.value(zp::name(sample.kind()));
    w.key("ph"), w.value("X"), w.key("pid"), w.value(pid), w.key("tid"), w.value(tile.physical_tile());
    w.key("ts"), w.value(to_us(sample.start));
    w.key("dur"), w.value(to_us(sample.cycles()));
    w.key("args");
    w.begin_object();
    w.key("kernel"), w.value(text_view(step.getKernel())), w.key("local_index"), w.value(step.getLocalIndex());
    w.key("phase"), w.value(step.getPhase()), w.key("epoch"), w.value(step.getEpoch());
    // These are the sample's raw cycles as recorded, unconverted, whereas ts comes from its place
    // on the timeline.
    w.key("start_cycle"), w.value(sample.raw.getStartCycle()), w.key("end_cycle"), w.value(sample.raw.getEndCycle());
    w.key("metadata");
    w.begin_array();
    for (const auto entry : step.getMetadata()) {
      w.begin_object();
      w.key("name"), w.value(text_view(entry.getName())), w.key("value"), w.value(text_view(entry.getValue()));
      w.end_object();
    }
    w.end_array();
    w.end_object();
    w.end_object();
  });
  return events;
}

}  // namespace

void write_json_trace(const Input& input, const zp::ProfileReportView& report, const zeb::profile::Timeline& timeline,
                      const TraceFilter& selection, Output& out) {
  const std::uint64_t clock_hz = report.clock_hz();
  JsonWriter w(out, -1);
  w.begin_object();
  w.key("traceEvents");
  w.begin_array();
  w.begin_object();
  w.key("name"), w.value("process_name"), w.key("ph"), w.value("M"), w.key("pid"), w.value(pid);
  w.key("args"), w.begin_object(), w.key("name"), w.value("zeb40 profile"), w.end_object();
  w.end_object();
  ShownCounts counts;
  for (const zp::TileProfileRef& tile : report.tiles()) {
    // Counted before the tile filter, so the total covers hidden tiles too.
    counts.report_samples += tile.samples.size();
    if (!selection.shows_tile(tile.physical_tile)) continue;
    ++counts.shown_tiles;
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
  zeb::profile::Walk walk(report, timeline, ordered_walk_options(selection));
  // The first callback renders a tile and the second appends the result, so only the second
  // touches `out` and `counts`.
  walk.in_order([&](const zeb::profile::TileSamples& tile) { return tile_events(tile, selection, clock_hz); },
                [&](TileEvents&& events) {
                  // A tile with no shown samples must add nothing, as a comma without an event
                  // after it would make the array invalid JSON.
                  if (events.shown_samples == 0) return;
                  counts.shown_samples += events.shown_samples;
                  // The events go straight to `out`, past the writer `w`, so the comma before them
                  // has to be written by hand.
                  out.write(",");  // after the process's name, at least
                  out.write(events.bytes);
                });
  // The array stays open during the walk, because the appended buffers belong inside it.
  w.end_array();
  warn_if_nothing_shown(input.name(), selection, counts, "trace");
  // Asked for only after the walk, which is what meets the odd samples.
  warn_odd_samples(input.name(), walk.odd_samples());
  w.key("displayTimeUnit"), w.value("ns");
  w.key("otherData");
  w.begin_object();
  write_envelope(w, "zebpkg.trace");
  w.key("clock_hz"), w.value(clock_hz);
  // Tells a reader which unit ts and dur are in, as they hold plain cycles when the clock is 0.
  w.key("time_unit"), w.value(clock_hz != 0 ? "microseconds" : "cycles (clock_hz is 0)");
  w.end_object();
  w.end_object();
  out.write("\n");
}

}  // namespace zebpkg
