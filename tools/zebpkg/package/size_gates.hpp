// The gates of `zebpkg sizes` for CI: no tile fuller than a share of its
// window (--fail-fullness), and no tile's used bytes grown by more than a
// number of bytes or a share of what it used (--fail-above, with --diff).
// Each names the tiles that fail it; the command then exits 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/memory_use.hpp"

namespace zebpkg {

// "512" (bytes) or "5%" (of the old used bytes).
struct GrowthLimit {
  std::uint64_t bytes = 0;
  std::optional<double> percent = {};
};
// The limit `text` spells, or a message saying what is wrong with it.
[[nodiscard]] std::string parse_growth_limit(const std::string& text, GrowthLimit* limit);
// "95%" or "95" as a share of the window, from 0 to 100.
[[nodiscard]] std::string parse_fullness(const std::string& text, double* percent);

// A line for each tile of `memory` used above `percent` of its window.
[[nodiscard]] std::vector<std::string> too_full(const PackageMemory& memory, double percent);
// A line for each tile of `new_memory` whose used bytes grew beyond `limit`
// since `old_memory` (paired by physical tile; a tile new to it grew from 0).
[[nodiscard]] std::vector<std::string> grown_too_much(const PackageMemory& old_memory, const PackageMemory& new_memory,
                                                      const GrowthLimit& limit);

}  // namespace zebpkg
