// The command line's half of a selection of a report (traces, heatmaps,
// barriers): --tiles, --from-cycle and --to-cycle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include <zeb/profile/selection.hpp>

namespace zebpkg {

// The tiles and window an output shows (cycles since the run's start).
using TraceFilter = zeb::profile::Selection;

// What a picture showed of its report, for warn_if_nothing_shown().
struct ShownCounts {
  std::uint64_t report_samples = 0;
  std::uint64_t shown_samples = 0;
  std::uint64_t shown_tiles = 0;
};
// Warns when the filter left nothing of a report that had samples, saying
// why ("no tile of the report is among --tiles: the trace shows none").
void warn_if_nothing_shown(const std::string& file, const TraceFilter& filter, const ShownCounts& counts,
                           std::string_view picture);

// "0-15,32" as inclusive ranges into `ranges` (when given), or an error message.
std::string parse_tile_list(const std::string& text, std::vector<zeb::profile::TileRange>* ranges);

// Adds --tiles (tiles by number, as 0-15,32) to `command`, checked as it
// parses; parsed_tiles() then gives the ranges (empty: every tile).
void add_tiles_option(CLI::App& command, std::string& tiles);
[[nodiscard]] std::vector<zeb::profile::TileRange> parsed_tiles(const std::string& tiles);

// Adds --tiles, --from-cycle and --to-cycle to `command`; apply() parses the
// tiles into `filter` once the line is parsed, and refuses a window that
// ends before it begins (a usage error, as any option out of range).
struct TraceFilterOptions {
  TraceFilter filter = {};
  std::string tiles = {};
  void apply();
};
void add_trace_filter_options(CLI::App& command, TraceFilterOptions& options);

}  // namespace zebpkg
