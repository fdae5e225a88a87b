// What `zebpkg diff` finds between two packages, and its JSON document
// described once (the text is one line per difference, for people).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/result_columns.hpp"

namespace zebpkg {

// A value as JSON shows it: a number, a text (or a step kind's name), the
// size of a byte array, or the keys of a list in their order.
using DiffValue = std::variant<std::uint64_t, std::string, std::vector<std::string>>;

struct Difference {
  std::string path = {};
  char change = '~';                     // '~' changed, '+' only in B, '-' only in A, 'o' reordered
  std::string a = {}, b = {};            // the values, as text
  DiffValue a_value = {}, b_value = {};  // the same, for --json
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {};  // differing bytes, in tile addresses
  std::uint64_t differing_bytes = 0;
  [[nodiscard]] bool has_values() const { return change == '~' || change == 'o'; }
};

// Equal records whose messages differ: either only in their encoding, or in
// fields this version does not read, which it cannot vouch for.
struct Beyond {
  bool unknown = false;   // the messages carry fields we do not read
  std::string note = {};  // one line saying which
};

struct PackageDiff {
  std::vector<Difference> differences = {};
  std::optional<Beyond> beyond = {};
  std::string summary = {};  // empty when there are no differences
  [[nodiscard]] bool equal() const { return differences.empty() && !(beyond && beyond->unknown); }
};

[[nodiscard]] inline const char* change_name(char change) {
  switch (change) {
    case '~':
      return "changed";
    case '+':
      return "added";
    case '-':
      return "removed";
    default:
      return "reordered";
  }
}

[[nodiscard]] inline Cell diff_value_cell(const DiffValue& value) {
  if (const auto* number = std::get_if<std::uint64_t>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return Word{.raw = *text};
  return list_cell(std::get<std::vector<std::string>>(value));
}

[[nodiscard]] inline const Columns<Difference>& difference_columns() {
  static const Columns<Difference> columns{
      {.name = "path", .cell = [](const Difference& d) -> Cell { return Word{.raw = d.path}; }},
      {.name = "change", .cell = [](const Difference& d) -> Cell { return Word{.raw = change_name(d.change)}; }},
      {.name = "a",
       .cell = [](const Difference& d) -> Cell { return d.has_values() ? diff_value_cell(d.a_value) : Absent{}; }},
      {.name = "b",
       .cell = [](const Difference& d) -> Cell { return d.has_values() ? diff_value_cell(d.b_value) : Absent{}; }},
      {.name = "differing_bytes",
       .cell = [](const Difference& d) -> Cell {
         if (d.ranges.empty()) return Absent{};
         return d.differing_bytes;
       }},
      {.name = "ranges",
       .cell = [](const Difference& d) -> Cell {
         if (d.ranges.empty()) return Absent{};
         return Nested{.write =
                           [&d](JsonWriter& w) {
                             w.begin_array();
                             for (const auto& [begin, end] : d.ranges) {
                               w.begin_array();
                               w.value(begin);
                               w.value(end);
                               w.end_array();
                             }
                             w.end_array();
                           },
                       .array = true};
       }},
  };
  return columns;
}

[[nodiscard]] inline const Columns<PackageDiff>& package_diff_members() {
  static const Columns<PackageDiff> members{
      {.name = "equal", .cell = [](const PackageDiff& d) -> Cell { return Flag{d.equal()}; }},
      {.name = "summary", .cell = [](const PackageDiff& d) -> Cell { return Word{.raw = d.summary}; }},
      {.name = "note",
       .cell = [](const PackageDiff& d) -> Cell {
         if (!d.beyond) return Absent{};
         return Word{.raw = d.beyond->note};
       }},
      {.name = "differences",
       .cell = [](const PackageDiff& d) { return rows_cell(difference_columns(), d.differences); }},
  };
  return members;
}

}  // namespace zebpkg
