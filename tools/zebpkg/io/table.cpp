/*
 * Renders rows of text cells into one string, either as quoted CSV or, after a first pass that
 * measures every column, as padded columns.
 */
#include "io/table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zebpkg {
namespace {

// RFC 4180 quoting for CSV fields.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled, so the cell a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string render_table(const Table& table, bool csv) {
  std::string out;
  if (csv) {
    for (const auto& cells : table) {
      for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + csv_field(cells[i]);
      out += "\n";
    }
    return out;
  }
  std::vector<std::size_t> widths;
  for (const auto& cells : table) {
    // Rows may differ in length, so the list of widths grows to the longest row seen.
    widths.resize(std::max(widths.size(), cells.size()), 0);
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  }
  for (const auto& cells : table) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out += i == 0 ? fmt::format("{:<{}}", cells[i], widths[i]) : fmt::format("  {:>{}}", cells[i], widths[i]);
    }
    out += "\n";
  }
  return out;
}

}  // namespace zebpkg
