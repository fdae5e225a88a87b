// `info`'s JSON document, described once: its members at each level, as the
// writer and the JSON Schema test read them (the text is prose for people,
// with long lists cut short).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/result_columns.hpp"
#include "package/address_range.hpp"
#include "package/package_summary.hpp"

namespace zebpkg {

// Like the other tables here, this is a function-local static: built on the first call, with
// thread-safe initialisation, and then shared, so the returned reference stays valid while the
// program runs. Each entry pairs a member name with a function that takes its value from one row.
[[nodiscard]] inline const Columns<TileSummary>& tile_summary_columns() {
  static const Columns<TileSummary> columns{
      {.name = "physical_tile", .cell = [](const TileSummary& t) -> Cell { return std::uint64_t{t.physical_tile}; }},
      {.name = "segments", .cell = [](const TileSummary& t) -> Cell { return t.segments; }},
      {.name = "loaded_bytes", .cell = [](const TileSummary& t) -> Cell { return t.loaded_bytes; }},
      {.name = "zero_filled_bytes", .cell = [](const TileSummary& t) -> Cell { return t.zero_filled_bytes; }},
      {.name = "address_range",
       .cell = [](const TileSummary& t) -> Cell {
         // Covers tiles without segments, for which summarize_tile leaves the range unset. The
         // return must come before the dereference below.
         if (!t.address_range) return Missing{};
         return object_cell(address_range_members(), *t.address_range);
       }},
  };
  return columns;
}

// `shape` is listed twice under one name with opposite flags: the first entry is a real list for
// JSON only, the second a single word for tables only. Dropping either flag would give one of the
// forms two shapes.
[[nodiscard]] inline const Columns<BindingSummary>& binding_summary_columns() {
  static const Columns<BindingSummary> columns{
      {.name = "kind", .cell = [](const BindingSummary& b) -> Cell { return Word{.raw = b.kind}; }},
      {.name = "name", .cell = [](const BindingSummary& b) -> Cell { return Word{.raw = std::string(b.name)}; }},
      {.name = "dtype", .cell = [](const BindingSummary& b) -> Cell { return Word{.raw = std::string(b.dtype)}; }},
      {.name = "shape", .cell = [](const BindingSummary& b) { return list_cell(b.shape); }, .in_table = false},
      {.name = "shape",
       .cell = [](const BindingSummary& b) -> Cell {
         // A shape of 2 by 3 becomes [2,3], and an empty shape becomes [].
         return Word{.raw = fmt::format("[{}]", fmt::join(b.shape, ","))};
       },
       .in_json = false},
      {.name = "slices", .cell = [](const BindingSummary& b) -> Cell { return b.slices; }},
  };
  return columns;
}

// The braces in std::uint64_t{...} widen the smaller counters to the type the other cells use, and
// they refuse to compile if a field ever becomes a type that could lose its value, such as a
// signed one.
[[nodiscard]] inline const Columns<CallSummary>& call_summary_columns() {
  static const Columns<CallSummary> columns{
      {.name = "name", .cell = [](const CallSummary& c) -> Cell { return Word{.raw = std::string(c.name)}; }},
      {.name = "command", .cell = [](const CallSummary& c) -> Cell { return std::uint64_t{c.command}; }},
      {.name = "phases", .cell = [](const CallSummary& c) -> Cell { return std::uint64_t{c.phases}; }},
      {.name = "invocations", .cell = [](const CallSummary& c) -> Cell { return std::uint64_t{c.invocations}; }},
      {.name = "inputs", .cell = [](const CallSummary& c) -> Cell { return c.inputs; }},
      {.name = "input_batches", .cell = [](const CallSummary& c) -> Cell { return c.input_batches; }},
      {.name = "outputs", .cell = [](const CallSummary& c) -> Cell { return c.outputs; }},
      {.name = "output_batches", .cell = [](const CallSummary& c) -> Cell { return c.output_batches; }},
  };
  return columns;
}

// The `tiles` object: totals, then every tile.
[[nodiscard]] inline const Columns<PackageSummary>& info_tiles_members() {
  // `count` is the length of the same list that `per_tile` writes out, so tiles without segments
  // are included in both.
  static const Columns<PackageSummary> members{
      {.name = "count", .cell = [](const PackageSummary& s) -> Cell { return std::uint64_t{s.tiles.size()}; }},
      {.name = "segments", .cell = [](const PackageSummary& s) -> Cell { return s.segments; }},
      {.name = "loaded_bytes", .cell = [](const PackageSummary& s) -> Cell { return s.loaded_bytes; }},
      {.name = "zero_filled_bytes", .cell = [](const PackageSummary& s) -> Cell { return s.zero_filled_bytes; }},
      {.name = "per_tile", .cell = [](const PackageSummary& s) { return rows_cell(tile_summary_columns(), s.tiles); }},
  };
  return members;
}

// The rows are whole summaries rather than the host exchange alone, because page_bytes and calls
// are worked out by summarize and kept beside it. Pages are given only as a number and a byte sum,
// and that sum stays at the largest 64-bit value once it would overflow.
[[nodiscard]] inline const Columns<PackageSummary>& host_exchange_members() {
  static const Columns<PackageSummary> members{
      {.name = "startup_mark",
       .cell = [](const PackageSummary& s) -> Cell { return std::uint64_t{s.host_exchange.startup_mark}; }},
      {.name = "command_page",
       .cell = [](const PackageSummary& s) -> Cell { return std::uint64_t{s.host_exchange.command_page}; }},
      {.name = "command_offset",
       .cell = [](const PackageSummary& s) -> Cell { return std::uint64_t{s.host_exchange.command_offset}; }},
      {.name = "pages",
       .cell = [](const PackageSummary& s) -> Cell { return std::uint64_t{s.host_exchange.pages.size()}; }},
      {.name = "page_bytes", .cell = [](const PackageSummary& s) -> Cell { return s.page_bytes; }},
      {.name = "attach_order", .cell = [](const PackageSummary& s) { return list_cell(s.host_exchange.attach_order); }},
      {.name = "calls", .cell = [](const PackageSummary& s) { return rows_cell(call_summary_columns(), s.calls); }},
  };
  return members;
}

// Plan steps by kind, one member per step kind, alphabetically.
[[nodiscard]] inline const Columns<PackageSummary>& steps_by_kind_members() {
  // The list is computed, not written out, so a kind added to step_kinds appears here by itself.
  // The lambda is called on the spot, and its result initialises the static once.
  static const Columns<PackageSummary> members = [] {
    // A copy, so that sorting leaves step_kinds in the order the text report uses.
    auto kinds = zeb::package::step_kinds;
    // The projection compares the names by their characters, as spelled by name(), without the
    // lower-casing that the text report applies.
    std::ranges::sort(kinds, {}, [](zeb::package::ProfileStepKind kind) { return std::string_view(name(kind)); });
    Columns<PackageSummary> by_kind;
    for (const zeb::package::ProfileStepKind kind : kinds) {
      // `kind` is captured by value because the cell function runs long after this loop has ended,
      // and each entry must remember its own kind. A kind without steps gives 0 and is not left
      // out.
      by_kind.push_back({.name = zeb::package::name(kind), .cell = [kind](const PackageSummary& s) -> Cell {
                           return s.plan_steps_by_kind[static_cast<std::size_t>(kind)];
                         }});
    }
    return by_kind;
  }();
  return members;
}

// steps_by_kind passes the same summary down one level, so the nested object reads the counters
// that summarize filled alongside the step total.
[[nodiscard]] inline const Columns<PackageSummary>& profiling_plan_members() {
  static const Columns<PackageSummary> members{
      {.name = "tiles", .cell = [](const PackageSummary& s) -> Cell { return s.plan_tiles; }},
      {.name = "steps", .cell = [](const PackageSummary& s) -> Cell { return s.plan_steps; }},
      {.name = "steps_by_kind",
       .cell = [](const PackageSummary& s) { return object_cell(steps_by_kind_members(), s); }},
  };
  return members;
}

// The document's own members.
[[nodiscard]] inline const Columns<PackageSummary>& info_document_members() {
  // The root of the tables: nested objects and rows are reached through the other functions only
  // when a cell is evaluated, so building this list does not build theirs. Entry points and
  // configuration writes are passed on whole, where the text report stops after 32.
  static const Columns<PackageSummary> members{
      {.name = "file", .cell = [](const PackageSummary& s) -> Cell { return Word{.raw = s.file}; }},
      {.name = "compiler_version",
       .cell = [](const PackageSummary& s) -> Cell { return Word{.raw = std::string(s.compiler_version)}; }},
      {.name = "tiles", .cell = [](const PackageSummary& s) { return object_cell(info_tiles_members(), s); }},
      {.name = "bindings",
       .cell = [](const PackageSummary& s) { return rows_cell(binding_summary_columns(), s.bindings); }},
      {.name = "host_exchange",
       .cell = [](const PackageSummary& s) { return object_cell(host_exchange_members(), s); }},
      {.name = "entry_points", .cell = [](const PackageSummary& s) { return list_cell(s.entry_points); }},
      {.name = "device_config_writes",
       .cell = [](const PackageSummary& s) { return list_cell(s.device_config_writes); }},
      {.name = "profiling_plan",
       .cell = [](const PackageSummary& s) { return object_cell(profiling_plan_members(), s); }},
  };
  return members;
}

}  // namespace zebpkg
