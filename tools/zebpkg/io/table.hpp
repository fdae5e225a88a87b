// Tables of text cells as zebpkg prints them: aligned columns (the first to
// the left, the rest to the right) or RFC 4180 CSV.
#pragma once

#include <string>
#include <vector>

namespace zebpkg {

using Table = std::vector<std::vector<std::string>>;  // the first row is the header

[[nodiscard]] std::string render_table(const Table& table, bool csv);

}  // namespace zebpkg
