// What a page's table holds, as the tests compare it with the commands' CSV.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

namespace zeb::test {

// The exact values (data-v) of a page's table, a line of CSV per row.
inline std::vector<std::string> page_rows(const std::string& page, const std::string& id) {
  const std::size_t from = page.find(fmt::format("id=\"{}\"", id));
  const std::string table = page.substr(from, page.find("</table>", from) - from);
  std::vector<std::string> rows;
  for (std::size_t row = table.find("<tr>", table.find("<tbody>")); row != std::string::npos;
       row = table.find("<tr>", row + 1)) {
    std::string& line = rows.emplace_back();
    const std::size_t end = table.find("</tr>", row);
    for (std::size_t v = table.find("data-v=\"", row); v < end; v = table.find("data-v=\"", v + 1)) {
      const std::size_t start = v + 8;
      line += (line.empty() ? "" : ",") + table.substr(start, table.find('"', start) - start);
    }
  }
  return rows;
}

}  // namespace zeb::test
