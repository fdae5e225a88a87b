// The JSON Schema against what zebpkg writes, field by field: the records
// against their field descriptions (the same names in the same order, each
// of the type that the JSON writer gives it, all required, and the schema's
// default where a reader fills an absent field), and the tool's result
// tables against their column descriptions. The install checks validate
// every kind of document the installed tool writes against the schema.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zeb/package.hpp>
#include <zeb/package/fields.hpp>

#include "package/info_columns.hpp"
#include "package/package_difference.hpp"
#include "package/schema_places.hpp"
#include "package/size_tables.hpp"
#include "package/table_columns.hpp"
#include "package/verdict.hpp"
#include "package/written_image.hpp"
#include "profile/barriers/barrier_columns.hpp"
#include "profile/runs/diff_columns.hpp"
#include "profile/runs/report_info.hpp"
#include "profile/summary/summary_columns.hpp"

namespace zp = zeb::package;
namespace fields = zeb::package::fields;
using nlohmann::ordered_json;

namespace {

// The name of each record's definition in the JSON Schema.
template <class T>
std::string definition() {
  // The record's name goes from capitals to underscores: "TileImage" would become "tile_image".
  // The two profile names below are exceptions, because the schema files them under shorter keys
  // than the rule would give.
  const std::string_view name = fields::Shape<T>::name;
  if (name == "ProfileMetadata") return "metadata";
  if (name == "ProfileReport") return "report";
  std::string snake;
  for (char c : name) {
    // The cast to unsigned char is needed because std::isupper and std::tolower are undefined for
    // negative values, which a plain char can hold.
    if (std::isupper(static_cast<unsigned char>(c))) {
      // No underscore goes before the first letter. Every later capital gets its own, so a run of
      // capitals is split: "ABc" would give "a_bc".
      if (!snake.empty()) snake += '_';
      snake += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      snake += c;
    }
  }
  return snake;
}

// Builds the reference string exactly as the schema spells it, such as "#/$defs/u32". References
// are compared as text and not resolved.
std::string def_ref(std::string_view name) { return fmt::format("#/$defs/{}", name); }

// The JSON Schema of a field of type T, as the JSON writer writes it.
template <class T>
ordered_json expected_type() {
  // The order of the branches matters. std::string and the byte vector also have a value_type, so
  // they must be caught before the last branch, which would otherwise recurse into char or
  // std::uint8_t and fail to compile.
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    return {{"$ref", def_ref("u32")}};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return {{"$ref", def_ref("u64")}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return {{"$ref", def_ref("base64")}};
  } else if constexpr (std::is_same_v<T, zp::ProfileStepKind>) {
    return {{"$ref", def_ref("step_kind")}};
  } else if constexpr (fields::HasShape<T>) {
    return {{"$ref", def_ref(definition<T>())}};
  } else {
    // Recurses on the element type: a vector of std::uint32_t gives type "array" with items of
    // "#/$defs/u32". ordered_json compares objects in key order, so "type" has to come before
    // "items" here as in the schema.
    return {{"type", "array"}, {"items", expected_type<typename T::value_type>()}};
  }
}

// One property of a record's definition against its field (the code for
// each field's type stays small: test files of many fields compile slowly).
void expect_property(const ordered_json& def, const std::string& key, std::optional<std::uint32_t> absent_value,
                     const ordered_json& expected) {
  // A missing property is reported by expect_listed, which compares the whole list of names.
  // Returning here also keeps the const operator[] below from being used on an absent key, which
  // is undefined.
  if (!def["properties"].contains(key)) return;
  // A copy, because the keys already dealt with are erased from it before the final comparison.
  ordered_json property = def["properties"][key];
  if (absent_value) {
    // A property without a default yields null here, which equals no number, so a forgotten
    // default fails as a wrong one does.
    EXPECT_EQ(property.value("default", ordered_json()), *absent_value) << key;
  } else {
    EXPECT_FALSE(property.contains("default")) << key;
  }
  // Once the default is checked and the free text dropped, what remains must equal the expected
  // type exactly. An extra keyword such as "minimum" would fail the test.
  property.erase("default");
  property.erase("description");
  EXPECT_EQ(property, expected) << key;
}

// Compares names as sequences, so a missing, extra or misplaced key fails. The schema is held as
// ordered_json for this reason: it keeps the keys in file order, where plain json would sort them.
void expect_listed(const ordered_json& def, const std::vector<std::string>& described) {
  // Only required gets the initializer; listed starts empty and is filled below. A definition with
  // no "required" list reads as an empty one, and so fails for a record that has fields.
  std::vector<std::string> listed, required = def.value("required", std::vector<std::string>{});
  for (const auto& [key, value] : def["properties"].items()) listed.push_back(key);
  EXPECT_EQ(listed, described);
  EXPECT_EQ(required, described);
  // JSON Schema permits unknown properties when the keyword is absent, so the fallback is true and
  // leaving the keyword out fails.
  EXPECT_EQ(def.value("additionalProperties", true), false);
}

// Walks the record's field descriptions at compile time, checking each field's property on the way
// and gathering the names, then compares the gathered list with the definition as a whole.
template <class T>
void expect_matches(const ordered_json& defs) {
  const std::string name = definition<T>();
  // The failures are raised inside shared helpers, so the trace is what tells which record they
  // belong to.
  SCOPED_TRACE(name);
  // Leaves this function alone when the definition is missing; the records after it are still
  // checked.
  ASSERT_TRUE(defs.contains(name));
  const ordered_json& def = defs[name];
  std::vector<std::string> described;
  // Unpacks the tuple of field descriptions into a parameter pack. The fold over the comma
  // operator runs left to right, so the names are gathered in the order in which the fields are
  // described.
  std::apply(
      [&](const auto&... field) {
        const auto one = [&](const auto& f) {
          described.emplace_back(f.name);
          using Type = std::remove_cvref_t<decltype(f.get(std::declval<T&>()))>;
          // The field's type is taken from what its getter returns, without reference or const.
          // std::declval stands in an unevaluated context, so no record has to be constructed.
          expect_property(def, std::string(f.name), f.absent_value, expected_type<Type>());
        };
        (one(field), ...);
      },
      fields::Shape<T>::fields);
  // Must follow the loop over the fields, since it needs the complete list of names.
  expect_listed(def, described);
}

}  // namespace

TEST(JsonSchema, RecordsMatchTheFieldDescriptions) {
  std::ifstream in(ZEB_SCHEMA_DIR "/zebpkg.schema.json");
  ASSERT_TRUE(in.good());
  // Malformed JSON throws here, which GoogleTest reports as a failure of this test.
  const ordered_json schema = ordered_json::parse(in);
  const ordered_json& defs = schema["$defs"];
  // The type_identity arguments carry the record types as empty values, so that the lambda can
  // deduce them without building a record. A record is checked only if it is in this list, so a
  // new one has to be added by hand.
  [&]<class... T>(std::type_identity<T>...) {
    (expect_matches<T>(defs), ...);
  }(std::type_identity<zp::Segment>{}, std::type_identity<zp::TileImage>{}, std::type_identity<zp::RegionSlice>{},
    std::type_identity<zp::Binding>{}, std::type_identity<zp::HostPage>{}, std::type_identity<zp::HostSlice>{},
    std::type_identity<zp::HostCall>{}, std::type_identity<zp::HostExchange>{}, std::type_identity<zp::EntryPoint>{},
    std::type_identity<zp::DeviceConfigWrite>{}, std::type_identity<zp::ProfileMetadata>{},
    std::type_identity<zp::ProfileStep>{}, std::type_identity<zp::TileProfilePlan>{},
    std::type_identity<zp::Application>{}, std::type_identity<zp::CycleSample>{}, std::type_identity<zp::TileProfile>{},
    std::type_identity<zp::ProfileReport>{});
}

namespace {

// What the schema lets a property be: "u64", "u32", "number", "integer",
// "string", "boolean", "null", "object", "array", or "enum" (strings from
// a list).
std::set<std::string> allowed(const ordered_json& property) {
  std::set<std::string> kinds;
  if (property.contains("oneOf")) {
    // Gathers the kinds of all alternatives, recursively: a oneOf of type "null" and a reference
    // to u64 gives {"null", "u64"}.
    for (const ordered_json& one : property["oneOf"]) kinds.merge(allowed(one));
  } else if (property.contains("$ref")) {
    const std::string ref = property["$ref"].get<std::string>();
    // A reference to any other definition becomes "other", which written_kind never returns, so a
    // cell that is written under such a property fails the check.
    kinds.insert(ref == def_ref("u64") ? "u64" : ref == def_ref("u32") ? "u32" : "other");
  } else if (property.contains("enum")) {
    // Tested before "type", because a property may have both, and the list of strings is the
    // narrower statement.
    kinds.insert("enum");
  } else if (property.contains("type") && property["type"].is_array()) {
    // A list of types such as ["number", "null"] adds each of its names.
    for (const ordered_json& type : property["type"]) kinds.insert(type.get<std::string>());
  } else {
    kinds.insert(property.value("type", "other"));
  }
  return kinds;
}

// The kind of JSON value the writer makes of a cell.
std::string written_kind(const zebpkg::Cell& cell) {
  // Each alternative of the cell needs a line of its own here; without one the lambda would end
  // without returning a value.
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, zebpkg::Missing>) return "null";
        if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
        if constexpr (std::is_same_v<T, zebpkg::Change>) return "integer";
        if constexpr (std::is_same_v<T, zebpkg::Real>) return "number";
        if constexpr (std::is_same_v<T, zebpkg::Flag>) return "boolean";
        // The same cell type is written as a number or as a string depending on its flag, so the
        // kind follows from the value and not from the type alone.
        if constexpr (std::is_same_v<T, zebpkg::Word>) return value.number ? "u64" : "string";
        // Differs from "null": the key is left out of the object altogether, which
        // expect_rows_match then holds against the "required" list.
        if constexpr (std::is_same_v<T, zebpkg::Absent>) return "absent";
        // Tells only the outer shape. The members inside are checked by separate calls that are
        // given the nested part of the schema.
        if constexpr (std::is_same_v<T, zebpkg::Nested>) return value.array ? "array" : "object";
      },
      cell);
}

// A result's columns against the rows of its document in the schema: the
// same names in the same order, each written as a kind the schema allows
// (for every row given, so that each kind a cell takes is seen), and not
// required where a row leaves it out.
template <class Row>
void expect_rows_match(const ordered_json& items, const zebpkg::Columns<Row>& columns, const std::vector<Row>& rows) {
  std::vector<std::string> described, listed;
  // Columns that are not written to JSON are left out of the comparison, here and in the loop over
  // the kinds below.
  for (const auto& column : columns) {
    if (column.in_json) described.push_back(column.name);
  }
  for (const auto& [key, value] : items["properties"].items()) listed.push_back(key);
  EXPECT_EQ(listed, described);
  EXPECT_EQ(items.value("additionalProperties", true), false);
  for (const auto& column : columns) {
    // A column missing from the schema has already failed in the comparison of names. Skipping it
    // avoids looking up an absent key.
    if (!column.in_json || !items["properties"].contains(column.name)) continue;
    const auto kinds = allowed(items["properties"][column.name]);
    const auto required = items.value("required", std::vector<std::string>{});
    // With no rows, the names are still compared but no kind is, so callers pass rows that between
    // them fill and leave empty the optional cells.
    for (const Row& row : rows) {
      std::string kind = written_kind(column.cell(row));
      if (kind == "absent") {
        EXPECT_EQ(std::ranges::find(required, column.name), required.end())
            << column.name << " is left out but required";
        continue;
      }
      // A cell knows only that it is a string, so it is matched to the enum as a kind. Whether its
      // text is in the enum's list is not checked here.
      if (kind == "string" && kinds.contains("enum")) kind = "enum";
      if (kind == "u64" && kinds.contains("u32")) kind = "u32";  // the schema bounds the value
      // An unsigned cell also satisfies a property declared plainly as "integer". If the schema
      // allows neither, the check below fails and names the kind "integer".
      if (kind == "u64" && !kinds.contains("u64") && !kinds.contains("u32")) kind = "integer";
      EXPECT_TRUE(kinds.contains(kind)) << column.name << " is written as " << kind;
    }
  }
}

// Gives the schema of one row. Where a document has several kinds of row this is a oneOf, and the
// caller picks the alternative.
ordered_json document_rows(const ordered_json& schema, const std::string& document) {
  return schema["$defs"][document]["properties"]["rows"]["items"];
}

// A document's own members (its envelope and rows apart) against its
// definition in the schema, as expect_rows_match checks rows.
template <class Value>
void expect_members_match(const ordered_json& schema, const std::string& document,
                          const zebpkg::Columns<Value>& members, const std::vector<Value>& values) {
  SCOPED_TRACE(document);
  // A copy, since the envelope's properties are erased from it. Erasing a key that is not there
  // does nothing, so documents without "rows" can be checked too. The erased names may stay in
  // "required", which is consulted just for cells that are left out.
  ordered_json definition = schema["$defs"][document];
  for (const char* other : {"format", "version", "rows"}) definition["properties"].erase(other);
  expect_rows_match(definition, members, values);
}

}  // namespace

// The tool's own tables: each column of a result is in its JSON Schema
// under its name, in order, of the kind written, and required unless the
// result leaves it out (the times of a report without a clock).
TEST(JsonSchema, ResultColumnsMatchTheirDocuments) {
  std::ifstream in(ZEB_SCHEMA_DIR "/zebpkg.schema.json");
  ASSERT_TRUE(in.good());
  const ordered_json schema = ordered_json::parse(in);

  // Consistent figures for two samples of 10 and 20 cycles: they add up to 30, and the higher
  // percentiles fall on the larger one.
  const zebpkg::SummaryRow summary_row{.key = "7",
                                       .count = 2,
                                       .total_cycles = 30,
                                       .min_cycles = 10,
                                       .max_cycles = 20,
                                       .p50_cycles = 10,
                                       .p95_cycles = 20,
                                       .p99_cycles = 20};
  for (const char* by : {"tile", "kernel"}) {
    SCOPED_TRACE(by);
    // A nonzero clock brings in the time columns, so the full set of properties is compared here.
    const zebpkg::Summary timed{.by = by, .clock_hz = 1'000'000'000, .total_cycles = 30, .rows = {summary_row}};
    const ordered_json items = document_rows(schema, "profile_summary_document");
    expect_rows_match(items, zebpkg::summary_columns(timed), timed.rows);
    std::vector<std::string> untimed_names;
    // With a clock of 0 the time columns drop out. The names that remain must be exactly the
    // required ones, in order, which makes the times optional in the schema.
    for (const auto& column : zebpkg::summary_columns(zebpkg::Summary{.by = by, .clock_hz = 0})) {
      untimed_names.push_back(column.name);
    }
    EXPECT_EQ(items["required"].get<std::vector<std::string>>(), untimed_names);
  }

  zebpkg::DiffRow both{.key = "conv", .count_a = 1, .count_b = 2, .cycles_a = 10, .cycles_b = 25};
  both.percentiles_a = {{10, 10, 10}};
  both.percentiles_b = {{12, 13, 13}};
  // A row with the b side alone, so that the cells of the a side are also seen without their
  // values.
  const zebpkg::DiffRow added{.key = "new", .count_b = 1, .cycles_b = 5, .percentiles_b = {{5, 5, 5}}};
  // The times imply different clocks for the two runs: 10 cycles in 0.01 us is 1 GHz, and 25
  // cycles in 0.0125 us is 2 GHz.
  zebpkg::DiffRow timed_row = both;
  timed_row.us_a = 0.01;
  timed_row.us_b = 0.0125;
  const ordered_json items = document_rows(schema, "profile_diff_document");
  // By barrier: every column, the epoch among them.
  zebpkg::DiffRow barrier = both;
  barrier.key = "3";
  barrier.epoch = 7;
  // All four rows go through the widest set of columns, so the epoch and the times are seen both
  // filled and unset.
  expect_rows_match(items, zebpkg::diff_columns("barrier", true, false), std::vector{both, added, timed_row, barrier});
  // Only the number is compared here: as many required names as the untimed comparison by kernel
  // has columns. That the optional ones are not among them follows from the rows checked above.
  EXPECT_EQ(items["required"].get<std::vector<std::string>>().size(),
            zebpkg::diff_columns("kernel", false, false).size());

  expect_members_match(schema, "profile_summary_document", zebpkg::summary_document_members(),
                       std::vector<zebpkg::Summary>{{.by = "kind", .clock_hz = 1, .total_cycles = 3}});
  // One comparison without times or threshold and one with both, to cover the optional members in
  // either state.
  expect_members_match(
      schema, "profile_diff_document", zebpkg::diff_document_members(),
      std::vector<zebpkg::DiffRuns>{{.by = "tile"}, {.by = "kernel", .timed = true, .fail_above = 5.0}});
  // The first report has nothing but its file name; the second fills the cycle range as well,
  // where 9 - 1 gives the span of 8.
  expect_members_match(schema, "profile_info_document", zebpkg::report_info_members(),
                       std::vector<zebpkg::ReportInfo>{
                           {.file = "run.zprof"},
                           {.file = "run.zprof", .first_cycle = 1, .last_cycle = 9, .span_cycles = 8, .span_us = 0.5}});

  // profile barriers: rows of three kinds, one per --by.
  const zebpkg::Barrier late{.index = 2,
                             .tiles = 4,
                             .release = 90,
                             .lost_cycles = 30,
                             .last_tiles = {{.tile = 7, .late_cycles = 20}},
                             .cause = zebpkg::LateCause{.kernel = "gemm", .operation = "matmul", .excess_cycles = 18}};
  // Has no cause, unlike the barrier above, so the columns about the cause are checked with and
  // without one.
  const zebpkg::Barrier level{.phases_differ = true, .tiles = 1, .last_tiles = {{.tile = 0}}};
  const zebpkg::BarrierReport barriers{
      .file = "run.zprof",
      .analysis = {.tiles = 4, .barriers = {late, level}, .path_by_kernel = {{.kernel = "gemm", .cycles = 50}}},
      .costliest = {2}};
  expect_members_match(schema, "profile_barriers_document", zebpkg::barrier_report_members(), std::vector{barriers});
  // The alternatives are picked by position below: barriers, then tiles, then kernels. Reordering
  // the oneOf in the schema means changing these indices.
  const ordered_json barrier_rows = document_rows(schema, "profile_barriers_document")["oneOf"];
  expect_rows_match(barrier_rows[0], zebpkg::barrier_columns(), std::vector{late, level});
  expect_rows_match(barrier_rows[0]["properties"]["last_tiles"]["items"], zebpkg::late_tile_columns(), late.last_tiles);
  expect_rows_match(barrier_rows[1], zebpkg::tile_straggle_columns(), std::vector<zebpkg::TileStraggle>{{.tile = 7}});
  expect_rows_match(barrier_rows[2], zebpkg::kernel_straggle_columns(),
                    std::vector<zebpkg::KernelStraggle>{{.kernel = "gemm"}});
  expect_rows_match(schema["$defs"]["profile_barriers_document"]["properties"]["path_by_kernel"]["items"],
                    zebpkg::path_kernel_columns(), barriers.analysis.path_by_kernel);
}

// The package commands' documents, level by level: each nested object or
// array of rows against its place in the schema.
TEST(JsonSchema, PackageDocumentsMatchTheirDescriptions) {
  std::ifstream in(ZEB_SCHEMA_DIR "/zebpkg.schema.json");
  ASSERT_TRUE(in.good());
  const ordered_json schema = ordered_json::parse(in);

  // One tile has an address range and the other has none, so both forms of that cell are written.
  const zebpkg::PackageSummary package{
      .file = "app.zpkg",
      .tiles = {{.physical_tile = 3}, {.physical_tile = 4, .segments = 1, .address_range = zebpkg::AddressRange{1, 9}}},
      .bindings = {{.kind = "input", .name = "x", .dtype = "f32", .shape = {2, 3}, .slices = 1}},
      .calls = {{.name = "fetch", .inputs = 1}}};
  const std::vector packages{package};
  expect_members_match(schema, "info_document", zebpkg::info_document_members(), packages);
  const ordered_json& info = schema["$defs"]["info_document"]["properties"];
  // The nested objects take their members from the same package summary, so the whole package
  // serves as the one row at each of these levels.
  expect_rows_match(info["tiles"], zebpkg::info_tiles_members(), packages);
  const ordered_json& per_tile = info["tiles"]["properties"]["per_tile"]["items"];
  expect_rows_match(per_tile, zebpkg::tile_summary_columns(), package.tiles);
  // Index 1 has to be the alternative that describes the object, since its properties are read
  // here.
  expect_rows_match(per_tile["properties"]["address_range"]["oneOf"][1], zebpkg::address_range_members(),
                    std::vector{*package.tiles[1].address_range});
  expect_rows_match(info["bindings"]["items"], zebpkg::binding_summary_columns(), package.bindings);
  expect_rows_match(info["host_exchange"], zebpkg::host_exchange_members(), packages);
  expect_rows_match(info["host_exchange"]["properties"]["calls"]["items"], zebpkg::call_summary_columns(),
                    package.calls);
  expect_rows_match(info["profiling_plan"], zebpkg::profiling_plan_members(), packages);
  expect_rows_match(info["profiling_plan"]["properties"]["steps_by_kind"], zebpkg::steps_by_kind_members(), packages);

  // A tile filled completely with data and therefore without a free gap. The next one has 8 bytes
  // of slice and the rest free, so the labels of either add up to the tile's whole memory.
  zp::TileMemory full{.physical_tile = 3};
  full.labelled[static_cast<std::size_t>(zp::MemoryLabel::data)] = zp::format::tile_memory_size;
  zp::TileMemory gap{.physical_tile = 4, .largest_free_gap = 9, .largest_free_at = 0x4c008};
  gap.labelled[static_cast<std::size_t>(zp::MemoryLabel::slice)] = 8;
  gap.labelled[static_cast<std::size_t>(zp::MemoryLabel::free)] = zp::format::tile_memory_size - 8;
  const zebpkg::PackageMemory use{.tiles = {full, gap},
                                  .bindings = {{.kind = zp::BindingKind::input, .name = "x", .slices = 1, .bytes = 8}}};
  const ordered_json& sizes = schema["$defs"]["sizes_document"]["properties"];
  expect_rows_match(sizes["tiles"]["items"], zebpkg::tile_size_columns(), use.tiles);
  expect_rows_match(sizes["bindings"]["items"], zebpkg::binding_size_columns(), use.bindings);
  expect_rows_match(sizes["total"], zebpkg::memory_total_members(), std::vector{use});

  // zebpkg sizes: a tile, the rest as [other], and the leaves of a breakdown and a diff.
  const std::vector<zebpkg::TileSizeRow> tile_rows{{.memory = &use, .tile = &use.tiles[1]},
                                                   {.memory = &use, .tiles = 3}};
  expect_rows_match(schema["$defs"]["size_tiles_document"]["properties"]["tiles"]["items"],
                    zebpkg::tile_size_row_columns(), tile_rows);
  for (const char* document : {"size_tiles_document", "size_breakdown_document"}) {
    expect_rows_match(schema["$defs"][document]["properties"]["total"], zebpkg::size_total_members(), std::vector{use});
  }
  const zebpkg::SizeGroup tile{.key = "7", .old_bytes = 2, .new_bytes = 1};
  const zebpkg::SizeGroup other{.key = "[other]", .other = true};
  // The paths hold pointers to the groups above, which must outlive the rows. With two entries and
  // one, they are shorter than the five levels below, so the columns of the deeper levels are also
  // read on rows that do not reach them.
  const std::vector<zebpkg::SizeRow> size_rows{{.path = {&tile, &other}}, {.path = {&other}}};
  const std::vector<zebpkg::SizeLevel> levels{zebpkg::SizeLevel::tile, zebpkg::SizeLevel::label,
                                              zebpkg::SizeLevel::binding, zebpkg::SizeLevel::kind,
                                              zebpkg::SizeLevel::segment};
  expect_rows_match(document_rows(schema, "size_breakdown_document"), zebpkg::size_row_columns(levels, false),
                    size_rows);
  // The same rows with the second argument true, which selects the columns of the diff document.
  expect_rows_match(document_rows(schema, "size_diff_document"), zebpkg::size_row_columns(levels, true), size_rows);

  // Four outcomes: no error, trailing bytes, an error without a segment, and one with a segment.
  // The last one's range follows from its address and size: 0x4bff0 + 0x20 = 0x4c010. It is used
  // by index below, so it has to stay fourth.
  const std::vector<zebpkg::Verdict> verdicts{{.file = "good.zpkg"},
                                              {.trailing_bytes = 4, .file = "long.zpkg"},
                                              {.kind = "Invalid", .message = "bad", .file = "b"},
                                              {.kind = "Invalid",
                                               .message = "invalid segment on tile 7",
                                               .file = "c",
                                               .segment = zebpkg::OutsideSegment{.tile = 7,
                                                                                 .address = 0x4bff0,
                                                                                 .memory_size = 0x20,
                                                                                 .range = {0x4bff0, 0x4c010},
                                                                                 .fault = "starts_below_window",
                                                                                 .text = "tile 7, segment 0"}}};
  const ordered_json& results = schema["$defs"]["validate_document"]["properties"]["results"]["items"];
  expect_rows_match(results, zebpkg::verdict_columns(), verdicts);
  const ordered_json& error = results["properties"]["error"];
  expect_rows_match(error, zebpkg::verdict_error_members(), verdicts);
  expect_rows_match(error["properties"]["segment"], zebpkg::outside_segment_members(),
                    std::vector{*verdicts[3].segment});
  // Both properties have the same members, and only names and kinds are compared, so the one range
  // serves for checking either.
  for (const char* range : {"range", "window"}) {
    expect_rows_match(error["properties"]["segment"]["properties"][range], zebpkg::address_range_members(),
                      std::vector{verdicts[3].segment->range});
  }

  expect_rows_match(schema["$defs"]["image_document"]["properties"]["images"]["items"], zebpkg::written_image_columns(),
                    std::vector<zebpkg::WrittenImage>{{.file = "tile-0.bin"}});
  // The inner braces make one default value. An empty list would compare the names but no kinds.
  expect_members_match(schema, "schema_document", zebpkg::schema_places_members(),
                       std::vector<zebpkg::SchemaPlaces>{{}});

  // Between them the entries hold strings, numbers, lists of strings and no values at all, so the
  // value columns are seen in each of these forms.
  const std::vector<zebpkg::Difference> differences{
      {.path = "compiler_version", .a_value = std::string("1"), .b_value = std::string("2")},
      {.path = "tiles[0].segments[0].data",
       .a_value = std::uint64_t{4},
       .b_value = std::uint64_t{8},
       .ranges = {{0x4c000, 0x4c004}},
       .differing_bytes = 4},
      {.path = "inputs",
       .change = 'o',
       .a_value = std::vector<std::string>{"x", "y"},
       .b_value = std::vector<std::string>{"y", "x"}},
      {.path = "outputs[z]", .change = '+'}};
  // The first diff lists differences and the second has only the note, so the optional members are
  // seen both set and unset.
  expect_members_match(schema, "diff_document", zebpkg::package_diff_members(),
                       std::vector<zebpkg::PackageDiff>{{.differences = differences, .summary = "4 differences"},
                                                        {.beyond = zebpkg::Beyond{.note = "encoded differently"}}});
  expect_rows_match(schema["$defs"]["diff_document"]["properties"]["differences"]["items"],
                    zebpkg::difference_columns(), differences);
}
