// Every record's fields, described once: the one source from which the
// library's wire reader and writer, the views' elements, the diagnostic text
// form, zebpkg's JSON both ways and diff, and the Python classes are made;
// programs can walk records the same way (for_each_field). A field's line
// names its member (as the record and the view element spell it) and its
// schema field; the accessors for the message layer are generic lambdas, so
// this header needs none of that layer and they exist only where used.
//
// Adding a field touches these files, and what is forgotten fails:
//   schema/application.capnp or profile.capnp   the wire field (a field without a line here fails the
//                                                schema reflection test)
//   include/zeb/package/records.hpp or           the record's member, with its default (a member without a
//     profile_report.hpp                         line fails a static_assert below)
//   include/zeb/package/view.hpp                 the view element's member, where the record has one (the same)
//   this file                                    the line (one naming a member or schema field that does not
//                                                exist fails to compile)
//   schema/zebpkg.schema.json                    the JSON Schema's property (JsonSchema.RecordsMatchTheField-
//                                                Descriptions names it)
//   hostile_inputs/fixtures.cpp                  a value of its own in full_application() or full_report()
//   tests/golden/full.*                          regenerated, deliberately (tests/golden/README.md)
// The wire reader and writer, views, text form, zebpkg's JSON both ways
// and diff, and the Python classes and stubs follow from the line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>
#include <string>
#include <span>
#include <type_traits>

#include <zeb/package/profile_report.hpp>
#include <zeb/package/records.hpp>
#include <zeb/package/view.hpp>

#pragma GCC visibility push(default)
namespace zeb::package::fields {

// How a number reads best for people (diff shows addresses in hex).
enum class Display : std::uint8_t { decimal, hex };

template <auto Member, class Get, class WireGet, class WireSet, class WireInit>
struct Field {
  static constexpr auto member = Member;  // the record's member pointer

  std::string_view name;       // as records, views, JSON and Python spell it
  std::string_view wire_name;  // the schema's field
  Get get;                     // (record or view element&) -> the field, by reference where it is a member
  WireGet wire_get;            // (wire reader or builder) -> its value
  WireSet wire_set;            // (wire builder, value): sets a value field
  WireInit wire_init;          // (wire builder[, size]): makes a list or struct field
  Display display = Display::decimal;
  // Elements of a list of these records are matched across two files by
  // this field (diff).
  bool is_key = false;
  // The value a reader takes when the field is absent (JSON), where it is
  // not the record's own default: the schema's default.
  std::optional<std::uint32_t> absent_value = std::nullopt;

  constexpr Field hex() const {
    Field f = *this;
    f.display = Display::hex;
    return f;
  }
  constexpr Field key() const {
    Field f = *this;
    f.is_key = true;
    return f;
  }
  constexpr Field absent(std::uint32_t value) const {
    Field f = *this;
    f.absent_value = value;
    return f;
  }
};

template <auto Member, class Get, class WireGet, class WireSet, class WireInit>
constexpr auto field(std::string_view name, std::string_view wire_name, Get get, WireGet wire_get, WireSet wire_set,
                     WireInit wire_init) {
  return Field<Member, Get, WireGet, WireSet, WireInit>{.name = name,
                                                        .wire_name = wire_name,
                                                        .get = get,
                                                        .wire_get = wire_get,
                                                        .wire_set = wire_set,
                                                        .wire_init = wire_init};
}

// A field of the record R of the enclosing Shape: its member, and its
// schema name in the generated accessors' spelling (MemorySize).
#define ZEB_FIELD(member, Wire)                                                                         \
  ::zeb::package::fields::field<&R::member>(                                                            \
      #member, #Wire, [](auto& record) -> decltype(auto) { return (record.member); },                   \
      [](auto wire) { return wire.get##Wire(); }, [](auto wire, auto value) { wire.set##Wire(value); }, \
      [](auto wire, auto... size) { return wire.init##Wire(size...); })

// A part of a view's root, reached through its accessor.
template <class Get>
struct Part {
  std::string_view name;  // a literal: null-terminated, as Python's attribute names need
  Get get;
  Display display = Display::decimal;
};
template <class Get>
constexpr Part<Get> part(std::string_view name, Get get) {
  return Part<Get>{.name = name, .get = get};
}
#define ZEB_PART(member) ::zeb::package::fields::part(#member, [](auto& view) { return view.member(); })

// Shape<T>::name is the record's name; Shape<T>::fields its fields. Defined
// for every record and for the view element (or view) of the same shape.
template <class T>
struct Shape;

template <class T>
concept HasShape = requires { Shape<std::remove_cvref_t<T>>::fields; };

template <>
struct Shape<Segment> {
  using R = Segment;
  static constexpr std::string_view name = "Segment";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(address, Address).hex().key(), ZEB_FIELD(memory_size, MemorySize),
                      ZEB_FIELD(data, Data), ZEB_FIELD(flags, Flags));
};
template <>
struct Shape<SegmentRef> : Shape<Segment> {};

template <>
struct Shape<TileImage> {
  using R = TileImage;
  static constexpr std::string_view name = "TileImage";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(physical_tile, PhysicalTile).key(), ZEB_FIELD(entry_point, EntryPoint).hex(),
                      ZEB_FIELD(command_address, CommandAddress).hex(),
                      ZEB_FIELD(diagnostic_address, DiagnosticAddress).hex(), ZEB_FIELD(segments, Segments));
};
template <>
struct Shape<TileRef> : Shape<TileImage> {};

template <>
struct Shape<RegionSlice> {
  using R = RegionSlice;
  static constexpr std::string_view name = "RegionSlice";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(tile, Tile), ZEB_FIELD(tile_address, TileAddress).hex(),
                                                 ZEB_FIELD(file_offset, FileOffset).hex(), ZEB_FIELD(size, Size));
};

template <>
struct Shape<Binding> {
  using R = Binding;
  static constexpr std::string_view name = "Binding";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(name, Name).key(), ZEB_FIELD(dtype, Dtype),
                                                 ZEB_FIELD(shape, Shape), ZEB_FIELD(slices, Slices));
};
template <>
struct Shape<BindingRef> : Shape<Binding> {};

template <>
struct Shape<HostPage> {
  using R = HostPage;
  static constexpr std::string_view name = "HostPage";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(index, Index).key(), ZEB_FIELD(size, Size));
};

template <>
struct Shape<HostSlice> {
  using R = HostSlice;
  static constexpr std::string_view name = "HostSlice";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(page, Page), ZEB_FIELD(page_offset, PageOffset).hex(),
                                                 ZEB_FIELD(file_offset, FileOffset).hex(), ZEB_FIELD(size, Size));
};

template <>
struct Shape<HostCall> {
  using R = HostCall;
  static constexpr std::string_view name = "HostCall";
  // The order in which the writer makes the fields: the batch ends before
  // the slices, as it always has, so that the same records keep giving the
  // same bytes.
  static constexpr std::array<std::size_t, 8> write_order{0, 1, 2, 5, 6, 7, 3, 4};
  static constexpr auto fields = std::make_tuple(
      ZEB_FIELD(name, Name).key(), ZEB_FIELD(command, Command), ZEB_FIELD(phases, Phases), ZEB_FIELD(inputs, Inputs),
      ZEB_FIELD(outputs, Outputs), ZEB_FIELD(invocations, Invocations).absent(1),
      ZEB_FIELD(input_batch_ends, InputBatchEnds), ZEB_FIELD(output_batch_ends, OutputBatchEnds));
};
template <>
struct Shape<HostCallRef> : Shape<HostCall> {};

template <>
struct Shape<HostExchange> {
  using R = HostExchange;
  static constexpr std::string_view name = "HostExchange";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(startup_mark, StartupMark), ZEB_FIELD(command_page, CommandPage),
                      ZEB_FIELD(command_offset, CommandOffset).hex(), ZEB_FIELD(pages, Pages),
                      ZEB_FIELD(attach_order, AttachOrder), ZEB_FIELD(calls, Calls));
};
template <>
struct Shape<HostExchangeRef> : Shape<HostExchange> {};

template <>
struct Shape<EntryPoint> {
  using R = EntryPoint;
  static constexpr std::string_view name = "EntryPoint";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(name, Name).key(), ZEB_FIELD(command, Command),
                                                 ZEB_FIELD(external_syncs, ExternalSyncs));
};
template <>
struct Shape<EntryPointRef> : Shape<EntryPoint> {};

template <>
struct Shape<DeviceConfigWrite> {
  using R = DeviceConfigWrite;
  static constexpr std::string_view name = "DeviceConfigWrite";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(offset, Offset).hex().key(), ZEB_FIELD(value, Value));
};

template <>
struct Shape<ProfileMetadata> {
  using R = ProfileMetadata;
  static constexpr std::string_view name = "ProfileMetadata";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(name, Name), ZEB_FIELD(value, Value));
};
template <>
struct Shape<ProfileMetadataRef> : Shape<ProfileMetadata> {};

template <>
struct Shape<ProfileStep> {
  using R = ProfileStep;
  static constexpr std::string_view name = "ProfileStep";
  static constexpr auto fields = std::make_tuple(
      ZEB_FIELD(local_index, LocalIndex), ZEB_FIELD(phase, Phase), ZEB_FIELD(epoch, Epoch),
      ZEB_FIELD(operation, Operation), ZEB_FIELD(kind, Kind), ZEB_FIELD(kernel, Kernel), ZEB_FIELD(metadata, Metadata));
};
template <>
struct Shape<ProfileStepRef> : Shape<ProfileStep> {};

template <>
struct Shape<TileProfilePlan> {
  using R = TileProfilePlan;
  static constexpr std::string_view name = "TileProfilePlan";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(physical_tile, PhysicalTile).key(), ZEB_FIELD(steps, Steps));
};
template <>
struct Shape<TileProfilePlanRef> : Shape<TileProfilePlan> {};

template <>
struct Shape<Application> {
  using R = Application;
  static constexpr std::string_view name = "Application";
  // Schema fields that no record carries: the header, fixed by the format
  // and checked by the reader.
  static constexpr std::array<std::string_view, 4> wire_header{"schemaVersion", "target", "tileMemoryBase",
                                                               "tileMemorySize"};
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(compiler_version, CompilerVersion), ZEB_FIELD(tiles, Tiles), ZEB_FIELD(inputs, Inputs),
                      ZEB_FIELD(outputs, Outputs), ZEB_FIELD(weights, Weights), ZEB_FIELD(host_exchange, HostExchange),
                      ZEB_FIELD(entry_points, EntryPoints), ZEB_FIELD(device_config_writes, DeviceConfigWrites),
                      ZEB_FIELD(profile_tiles, ProfileTiles));
};
template <>
struct Shape<ApplicationView> {
  static constexpr std::string_view name = "Application";
  static constexpr auto fields = std::make_tuple(
      ZEB_PART(compiler_version), ZEB_PART(tiles), ZEB_PART(inputs), ZEB_PART(outputs), ZEB_PART(weights),
      ZEB_PART(host_exchange), ZEB_PART(entry_points), ZEB_PART(device_config_writes), ZEB_PART(profile_tiles));
};

template <>
struct Shape<CycleSample> {
  using R = CycleSample;
  static constexpr std::string_view name = "CycleSample";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(step, Step), ZEB_FIELD(start_cycle, StartCycle), ZEB_FIELD(end_cycle, EndCycle));
};
template <>
struct Shape<CycleSampleRef> : Shape<CycleSample> {};

template <>
struct Shape<TileProfile> {
  using R = TileProfile;
  static constexpr std::string_view name = "TileProfile";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(physical_tile, PhysicalTile), ZEB_FIELD(samples, Samples));
};
template <>
struct Shape<TileProfileRef> : Shape<TileProfile> {};

template <>
struct Shape<ProfileReport> {
  using R = ProfileReport;
  static constexpr std::string_view name = "ProfileReport";
  static constexpr std::array<std::string_view, 1> wire_header{"schemaVersion"};
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(clock_hz, ClockHz), ZEB_FIELD(tiles, Tiles));
};
template <>
struct Shape<ProfileReportView> {
  static constexpr std::string_view name = "ProfileReport";
  static constexpr auto fields = std::make_tuple(ZEB_PART(clock_hz), ZEB_PART(tiles));
};

#undef ZEB_FIELD
#undef ZEB_PART

// The number of members of an aggregate, counted by initialising it with
// more and more values that convert to anything.
namespace detail {
struct AnyValue {
  template <class T>
  operator T() const;
};
template <class T, class... Values>
consteval std::size_t member_count() {
  if constexpr (requires { T{Values{}..., AnyValue{}}; }) {
    return member_count<T, Values..., AnyValue>();
  } else {
    return sizeof...(Values);
  }
}
}  // namespace detail

// Every member of every record and view element has its line above: a
// member added without one would be silently left out of every layer.
template <class T>
inline constexpr bool all_members_described =
    detail::member_count<T>() == std::tuple_size_v<std::remove_cvref_t<decltype(Shape<T>::fields)>>;

namespace detail {
template <class T>
inline constexpr bool is_vector = false;
template <class E>
inline constexpr bool is_vector<std::vector<E>> = true;

// T and every record, view element and view below it, through fields and
// lists: each described member for member. Walked from the roots, so that
// a record reachable from a package or a report is checked without a list
// of records kept by hand.
template <class T>
consteval bool described_below() {
  using U = std::remove_cvref_t<T>;
  if constexpr (is_vector<U>) {
    return described_below<typename U::value_type>();
  } else if constexpr (is_list_view<U>) {
    return described_below<typename U::value_type>();
  } else if constexpr (HasShape<U>) {
    // Views are not aggregates: their parts are checked against their
    // records' fields below.
    if constexpr (std::is_aggregate_v<U>) {
      static_assert(all_members_described<U>, "a record's members and its lines in this file differ");
    }
    return std::apply(
        [](const auto&... field) { return (described_below<decltype(field.get(std::declval<U&>()))>() && ...); },
        Shape<U>::fields);
  } else {
    return true;  // numbers, texts, bytes, kinds
  }
}
}  // namespace detail

static_assert(detail::described_below<Application>() && detail::described_below<ApplicationView>() &&
              detail::described_below<ProfileReport>() && detail::described_below<ProfileReportView>());

// A view's root parts are its records' fields, in the same places: code that
// pairs them by position (the test oracles) may rely on it.
template <class View, class Record>
consteval bool parts_match_fields() {
  return std::apply(
      [](const auto&... part) {
        return std::apply(
            [&](const auto&... field) {
              return sizeof...(part) == sizeof...(field) && ((part.name == field.name) && ...);
            },
            Shape<Record>::fields);
      },
      Shape<View>::fields);
}
static_assert(parts_match_fields<ApplicationView, Application>(),
              "ApplicationView's parts and Application's fields differ");
static_assert(parts_match_fields<ProfileReportView, ProfileReport>(),
              "ProfileReportView's parts and ProfileReport's fields differ");

// The fields in the order the writer makes them: declaration order unless
// the record's Shape says otherwise.
namespace detail {
// Whether `order` names each of `count` fields exactly once.
template <std::size_t N>
consteval bool each_field_once(const std::array<std::size_t, N>& order, std::size_t count) {
  if (N != count) return false;
  std::array<bool, N> named{};
  for (const std::size_t index : order) {
    if (index >= N || named[index]) return false;
    named[index] = true;
  }
  return true;
}
}  // namespace detail

template <class T>
constexpr auto write_order() {
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Shape<T>::fields)>>;
  if constexpr (requires { Shape<T>::write_order; }) {
    static_assert(detail::each_field_once(Shape<T>::write_order, count),
                  "a write order must name every field once: a field left out would never be written");
    return Shape<T>::write_order;
  } else {
    std::array<std::size_t, count> order{};
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    return order;
  }
}
// Checked here, not only where a writer uses it.
static_assert(write_order<HostCall>().size() == std::tuple_size_v<decltype(Shape<HostCall>::fields)>);

// Calls visit(name, value) for each field of `record`, in order.
template <class Record, class Visit>
void for_each_field(Record& record, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.name, field.get(record)), ...); },
             Shape<std::remove_const_t<Record>>::fields);
}

// The record a value of a view stands for, copied out of the message field
// by field as the descriptions list them: a SegmentRef's Segment, a list's
// vector of records, text as std::string, bytes as a vector. (A view's
// to_records() gives the whole package; this gives one element.)
template <class T>
auto to_record(const T& value) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    return std::string(value);
  } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
    return std::vector<std::uint8_t>(value.begin(), value.end());
  } else if constexpr (is_list_view<T>) {
    std::vector<decltype(to_record(std::declval<typename T::value_type>()))> records;
    records.reserve(value.size());
    for (const auto& element : value) records.push_back(to_record(element));
    return records;
  } else if constexpr (requires { typename Shape<T>::R; }) {
    typename Shape<T>::R record;
    std::apply([&](const auto&... field) { ((field.get(record) = to_record(field.get(value))), ...); },
               Shape<T>::fields);
    return record;
  } else {
    return value;  // numbers and kinds
  }
}

}  // namespace zeb::package::fields
#pragma GCC visibility pop
