// Which samples a picture of a report shows (traces, heatmaps): tiles by
// number, and a window of cycles.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace zebpkg {

struct TraceFilter {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles = {};  // inclusive ranges; empty: every tile
  std::uint64_t from = 0;
  std::uint64_t to = std::numeric_limits<std::uint64_t>::max();

  [[nodiscard]] bool shows_tile(std::uint32_t tile) const;
  // Whether a sample over unwrapped cycles [start, end) overlaps [from, to);
  // an empty sample shows when it lies inside.
  [[nodiscard]] bool shows(std::uint64_t start, std::uint64_t end) const {
    return start < to && (end > from || (end == start && start >= from));
  }
};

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
std::string parse_tile_list(const std::string& text, std::vector<std::pair<std::uint32_t, std::uint32_t>>* ranges);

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
