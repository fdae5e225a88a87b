/*
 * Parses the limits a size check is given and tests tiles against them. Both parsers return an
 * empty text on success and otherwise a message, leaving the caller's value untouched. The two
 * checks return a line for each tile over its limit, so an empty list means the limit holds; a
 * tile exactly at the limit passes.
 */
#include "package/size_gates.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

namespace zebpkg {
namespace {

// A plain decimal number, with a fraction when `fraction`: no sign, no exponent.
std::optional<double> plain_number(std::string_view text, bool fraction) {
  // std::from_chars alone would also take "-5", "1e3" and "inf", so the characters are checked
  // first.
  if (text.empty() || text.find_first_not_of(fraction ? "0123456789." : "0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text: "1.2.3" stops at the second point and is refused.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string parse_growth_limit(const std::string& text, GrowthLimit* limit) {
  GrowthLimit parsed;
  if (text.ends_with('%')) {
    const auto percent = plain_number(std::string_view(text).substr(0, text.size() - 1), true);
    if (!percent) return fmt::format("'{}' is not a share: give a percentage such as 5%", text);
    parsed.percent = *percent;
  } else {
    const std::string_view digits = text;
    std::uint64_t bytes = 0;
    // An unsigned parse takes no minus sign, and a number beyond 64 bits gives an error instead of
    // wrapping.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return fmt::format("'{}' is not a number of bytes or a percentage (such as 512 or 5%)", text);
    }
    parsed.bytes = bytes;
  }
  if (limit != nullptr) *limit = parsed;
  return {};
}

std::string parse_fullness(const std::string& text, double* percent) {
  // The percent sign is optional here, so "95" and "95%" mean the same, unlike in a growth limit,
  // where a bare number is bytes.
  const std::string_view number = text.ends_with('%') ? std::string_view(text).substr(0, text.size() - 1) : text;
  const auto value = plain_number(number, true);
  if (!value || *value > 100) return fmt::format("'{}' is not a share of the window from 0% to 100%", text);
  if (percent != nullptr) *percent = *value;
  return {};
}

std::vector<std::string> too_full(const PackageMemory& memory, double percent) {
  std::vector<std::string> lines;
  for (const TileMemory& tile : memory.tiles) {
    // Stopping early relies on the tiles being sorted by descending use; in another order, full
    // tiles after this one would be missed.
    if (tile.used_percent() <= percent) break;  // fullest first
    lines.push_back(fmt::format("tile {} is {:.2f}% full ({} of {} bytes used), above {}%", tile.physical_tile,
                                tile.used_percent(), tile.used_bytes(), zeb::package::format::tile_memory_size,
                                percent));
  }
  return lines;
}

std::vector<std::string> grown_too_much(const PackageMemory& old_memory, const PackageMemory& new_memory,
                                        const GrowthLimit& limit) {
  std::unordered_map<std::uint32_t, std::uint64_t> old_used;
  for (const TileMemory& tile : old_memory.tiles) old_used.emplace(tile.physical_tile, tile.used_bytes());
  std::vector<std::string> lines;
  for (const TileMemory& tile : new_memory.tiles) {
    const auto found = old_used.find(tile.physical_tile);
    const std::uint64_t was = found == old_used.end() ? 0 : found->second;
    // Skipping tiles that did not grow also keeps the unsigned subtraction below from wrapping.
    if (tile.used_bytes() <= was) continue;
    const std::uint64_t growth = tile.used_bytes() - was;
    const std::string since = found == old_used.end() ? " (a new tile)" : fmt::format(" from {}", was);
    if (limit.percent) {
      // From 1000 to 1060 bytes is 6%, over a limit of 5%. Growth from zero has no share, so
      // infinity stands in and exceeds any finite percentage.
      const double share = was == 0 ? INFINITY : 100.0 * static_cast<double>(growth) / static_cast<double>(was);
      if (share <= *limit.percent) continue;
      lines.push_back(fmt::format("tile {}'s used bytes grew by {}{}{}, above {}%", tile.physical_tile, growth, since,
                                  was == 0 ? "" : fmt::format(" ({:+.2f}%)", share), *limit.percent));
    } else if (growth > limit.bytes) {
      lines.push_back(
          fmt::format("tile {}'s used bytes grew by {}{}, above {}", tile.physical_tile, growth, since, limit.bytes));
    }
  }
  return lines;
}

}  // namespace zebpkg
