// A result described once, as columns: each with the name that JSON and CSV
// use, the heading of a text table and the cell it takes from a row. Text
// tables, CSV and JSON rows are all made from the description, so a column
// added to it appears in every form, and the JSON Schema test reads the same
// list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <zeb/package/text.hpp>

#include "io/table.hpp"
#include "json/json_writer.hpp"

namespace zebpkg {

// A measured number: rounded to `places` for people (with its sign when
// `sign`), in full (the shortest text that reads back exactly) in CSV and JSON.
struct Real {
  double value = 0;
  int places = 0;
  bool sign = false;
};
// A signed difference, shown with its sign everywhere but in JSON.
struct Change {
  std::int64_t value = 0;
};
// A text: `raw` in CSV and JSON, `shown` for people (when empty, `raw` with
// its control characters escaped). `number`: JSON writes it as a number
// (the key of a group whose keys are numbers).
struct Word {
  std::string raw = {};
  std::string shown = {};
  bool number = false;
};
// No value: null in JSON, an empty CSV cell, `shown` for people.
struct Missing {
  std::string_view shown = "-";
};
// Yes or no: a boolean in JSON, true/false in CSV, "yes" or nothing for people.
struct Flag {
  bool value = false;
};
using Cell = std::variant<Missing, std::uint64_t, Change, Real, Flag, Word>;

template <class T>
[[nodiscard]] Cell cell_or_missing(const std::optional<T>& value, std::string_view shown = "-") {
  if (!value) return Missing{shown};
  if constexpr (std::is_same_v<T, double>) {
    return Real{.value = *value, .places = 3};
  } else {
    return Cell(*value);
  }
}

template <class Row>
struct Column {
  std::string name = {};  // the JSON member and, unless csv_heading says otherwise, the CSV header
  std::function<Cell(const Row&)> cell;
  std::string heading = {};      // a text table's header; empty: the name
  std::string csv_heading = {};  // CSV's header; empty: the name
  bool in_table = true;          // false: in JSON only
  bool last_in_table = false;    // tables put it after the others (JSON keeps the described order)
};
template <class Row>
using Columns = std::vector<Column<Row>>;

[[nodiscard]] std::string cell_text(const Cell& cell, bool csv);
void write_cell(JsonWriter& w, const Cell& cell);

// The columns a table shows, in the order it shows them.
template <class Row>
[[nodiscard]] std::vector<const Column<Row>*> table_columns(const Columns<Row>& columns) {
  std::vector<const Column<Row>*> shown;
  for (const bool last : {false, true}) {
    for (const Column<Row>& column : columns) {
      if (column.in_table && column.last_in_table == last) shown.push_back(&column);
    }
  }
  return shown;
}

// A text table (csv false) or CSV of the rows: one header, one line per row.
template <class Row>
[[nodiscard]] std::string rows_table(const Columns<Row>& columns, const std::vector<Row>& rows, bool csv) {
  const auto shown = table_columns(columns);
  Table table;
  std::vector<std::string>& header = table.emplace_back();
  for (const Column<Row>* column : shown) {
    const std::string& heading = csv ? column->csv_heading : column->heading;
    header.push_back(heading.empty() ? column->name : heading);
  }
  for (const Row& row : rows) {
    std::vector<std::string>& cells = table.emplace_back();
    for (const Column<Row>* column : shown) cells.push_back(cell_text(column->cell(row), csv));
  }
  return render_table(table, csv);
}

// One value's members, in the described order, in the object being written
// (a document's own members, or a row's).
template <class Row>
void write_members(JsonWriter& w, const Columns<Row>& columns, const Row& row) {
  for (const Column<Row>& column : columns) {
    w.key(column.name);
    write_cell(w, column.cell(row));
  }
}

// The rows as a JSON array of objects.
template <class Row>
void write_rows(JsonWriter& w, const Columns<Row>& columns, const std::vector<Row>& rows) {
  w.begin_array();
  for (const Row& row : rows) {
    w.begin_object();
    write_members(w, columns, row);
    w.end_object();
  }
  w.end_array();
}

}  // namespace zebpkg
