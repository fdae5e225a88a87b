// `zebpkg validate`'s verdict on one file, and its JSON row described once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/result_columns.hpp"
#include "package/outside_segment.hpp"

namespace zebpkg {

struct Verdict {
  std::string kind = {};  // empty when the file is valid
  std::string message = {};
  std::uint64_t trailing_bytes = 0;
  std::string file = {};                       // as named on the command line
  std::optional<OutsideSegment> segment = {};  // the segment a message of the segment rule is about
  [[nodiscard]] bool ok() const { return kind.empty(); }
};

[[nodiscard]] inline const Columns<Verdict>& verdict_error_members() {
  static const Columns<Verdict> members{
      {.name = "kind", .cell = [](const Verdict& v) -> Cell { return Word{.raw = v.kind}; }},
      {.name = "message", .cell = [](const Verdict& v) -> Cell { return Word{.raw = v.message}; }},
      {.name = "detail",
       .cell = [](const Verdict& v) -> Cell {
         if (!v.segment) return Absent{};
         return Word{.raw = v.segment->text};
       }},
      {.name = "segment",
       .cell = [](const Verdict& v) -> Cell {
         if (!v.segment) return Absent{};
         return object_cell(outside_segment_members(), *v.segment);
       }},
  };
  return members;
}

// The error only on failure (its detail and segment only for a refused
// segment), the trailing bytes only when there are some.
[[nodiscard]] inline const Columns<Verdict>& verdict_columns() {
  static const Columns<Verdict> columns{
      {.name = "file", .cell = [](const Verdict& v) -> Cell { return Word{.raw = v.file}; }},
      {.name = "ok", .cell = [](const Verdict& v) -> Cell { return Flag{v.ok()}; }},
      {.name = "error",
       .cell = [](const Verdict& v) -> Cell {
         if (v.ok()) return Absent{};
         return object_cell(verdict_error_members(), v);
       }},
      {.name = "trailing_bytes",
       .cell = [](const Verdict& v) -> Cell {
         if (v.trailing_bytes == 0) return Absent{};
         return v.trailing_bytes;
       }},
  };
  return columns;
}

}  // namespace zebpkg
