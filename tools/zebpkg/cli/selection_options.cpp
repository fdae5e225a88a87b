/*
 * Turns the command line's tile list and cycle window into a filter, and explains a filter that
 * left nothing to show. One parser reads the tile text twice: first as the option's check, where
 * only its error message counts, then through parsed_tiles to collect the ranges. The cycle bounds
 * are stored during parsing itself, so apply has to run after it, and before the filter's tiles
 * are used.
 */
#include "cli/selection_options.hpp"

#include <limits>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "io/warnings.hpp"

namespace zebpkg {

// Ranges are appended as written, neither sorted nor merged: 5,0-9 gives {5,5} and {0,9}.
std::string parse_tile_list(const std::string& text, std::vector<zeb::profile::TileRange>* ranges) {
  std::size_t at = 0;
  const auto number = [&](std::uint32_t& value) {
    const std::size_t begin = at;
    std::uint64_t n = 0;
    // Stopping once n passes 32 bits keeps it far from 64-bit overflow however many digits follow;
    // 4294967296 is refused.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && n <= 0xffffffff)
      n = n * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    value = static_cast<std::uint32_t>(n);
    return at > begin && n <= 0xffffffff;
  };
  while (true) {
    std::uint32_t low = 0, high = 0;
    if (!number(low)) return "expected tile numbers such as 0-15,32";
    high = low;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!number(high) || high < low) return "expected tile numbers such as 0-15,32";
    }
    if (ranges != nullptr) ranges->push_back({low, high});
    if (at == text.size()) return {};
    // Another number must follow a comma, so a trailing one fails on the next pass.
    if (text[at++] != ',') return "expected tile numbers such as 0-15,32";
  }
}

void warn_if_nothing_shown(const std::string& file, const TraceFilter& filter, const ShownCounts& counts,
                           std::string_view picture) {
  if (counts.report_samples == 0 || counts.shown_samples != 0) return;
  if (!filter.tiles.empty() && counts.shown_tiles == 0) {
    warn(file, fmt::format("no tile of the report is among --tiles: the {} shows none", picture));
  } else if (filter.from >= filter.to) {
    // With both bounds at 100, a sample from 90 to 110 would still have matched.
    warn(file, fmt::format("no sample runs across cycle {} (--from-cycle and --to-cycle): the {} shows none",
                           filter.from, picture));
  } else {
    warn(file, fmt::format("no sample overlaps the cycles asked for: the {} shows none", picture));
  }
}

void TraceFilterOptions::apply() {
  if (filter.from > filter.to) {
    usage_failure(
        fmt::format("--from-cycle: {} is after --to-cycle {}: the window would hold no cycle", filter.from, filter.to));
  }
  filter.tiles = parsed_tiles(tiles);
}

void add_tiles_option(CLI::App& command, std::string& tiles) {
  command.add_option("--tiles", tiles, "Only these tiles, as 0-15,32")->check([](const std::string& text) {
    return parse_tile_list(text, nullptr);
  });
}

std::vector<zeb::profile::TileRange> parsed_tiles(const std::string& tiles) {
  std::vector<zeb::profile::TileRange> ranges;
  // The parser rejects empty text, which here means no restriction.
  if (!tiles.empty()) (void)parse_tile_list(tiles, &ranges);  // checked as the option parsed
  return ranges;
}

void add_trace_filter_options(CLI::App& command, TraceFilterOptions& options) {
  add_tiles_option(command, options.tiles);
  command
      .add_option("--from-cycle", options.filter.from,
                  "Only samples that end after this cycle, counted from the run's start as every output prints cycles")
      ->check(unsigned_number(std::numeric_limits<std::uint64_t>::max()));
  command
      .add_option("--to-cycle", options.filter.to,
                  "Only samples that start before this cycle, counted from the run's start")
      ->check(unsigned_number(std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace zebpkg
