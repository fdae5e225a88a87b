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
// A member left out of its object (JSON only; tables show nothing): what a
// result writes only when it applies.
struct Absent {};
// A value made of others: an object of described members, an array of
// described rows, or a record. Written by `write`, which may refer to the
// row it came from; JSON only.
struct Nested {
  std::function<void(JsonWriter&)> write;
  bool array = false;  // an array, else an object
};
using Cell = std::variant<Missing, std::uint64_t, Change, Real, Flag, Word, Absent, Nested>;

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
  bool in_json = true;           // false: in tables only (a row's text form of a member JSON nests)
  bool last_in_table = false;    // tables put it after the others (JSON keeps the described order)
  bool summed = false;           // its rows add up to a whole: a page's table shows their total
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
    if (!column.in_json) continue;
    const Cell cell = column.cell(row);
    if (std::holds_alternative<Absent>(cell)) continue;
    w.key(column.name);
    write_cell(w, cell);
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

// A member that is an object of `members` taken from `value`, or an array
// of `rows`. Both are referred to, not copied: they outlive the cell (the
// descriptions are static, the values belong to the row being written).
template <class Value>
[[nodiscard]] Cell object_cell(const Columns<Value>& members, const Value& value) {
  return Nested{.write = [&members, &value](JsonWriter& w) {
    w.begin_object();
    write_members(w, members, value);
    w.end_object();
  }};
}
template <class Row>
[[nodiscard]] Cell rows_cell(const Columns<Row>& columns, const std::vector<Row>& rows) {
  return Nested{.write = [&columns, &rows](JsonWriter& w) { write_rows(w, columns, rows); }, .array = true};
}
// A member that is a list of numbers or records, written as every such list
// is (the records' JSON is fixed by their field descriptions).
template <class List>
[[nodiscard]] Cell list_cell(const List& list) {
  return Nested{.write = [&list](JsonWriter& w) { write_json_value(w, list); }, .array = true};
}

}  // namespace zebpkg
