// Every record's fields, described once: their names in declaration order,
// and how to reach each in a record or in a view element of the same shape
// (the elements carry the records' field names). The diagnostic text form,
// the JSON writer and the JSON reader all walk these descriptions, so a new
// field touches the schema, the wire codec and this file.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include <zeb/package/profile_report.hpp>
#include <zeb/package/records.hpp>
#include <zeb/package/view.hpp>

namespace zeb::package::fields {

template <class Get>
struct Field {
  std::string_view name;
  Get get;  // (record&) -> the field, by reference where it is a member
};

template <class Get>
constexpr Field<Get> field(std::string_view name, Get get) {
  return Field<Get>{name, get};
}

// A member of the same name in the record and in its view element.
#define ZEB_FIELD(member) \
  ::zeb::package::fields::field(#member, [](auto& record) -> decltype(auto) { return (record.member); })
// A part of a view's root, reached through its accessor.
#define ZEB_PART(member) ::zeb::package::fields::field(#member, [](auto& view) { return view.member(); })

// Shape<T>::name is the record's name; Shape<T>::fields its fields. Defined
// for every record and for the view element (or view) of the same shape.
template <class T>
struct Shape;

template <class T>
concept HasShape = requires { Shape<std::remove_cvref_t<T>>::fields; };

template <>
struct Shape<Segment> {
  static constexpr std::string_view name = "Segment";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(address), ZEB_FIELD(memory_size), ZEB_FIELD(data), ZEB_FIELD(flags));
};
template <>
struct Shape<SegmentRef> : Shape<Segment> {};

template <>
struct Shape<TileImage> {
  static constexpr std::string_view name = "TileImage";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(physical_tile), ZEB_FIELD(entry_point), ZEB_FIELD(command_address),
                      ZEB_FIELD(diagnostic_address), ZEB_FIELD(segments));
};
template <>
struct Shape<TileRef> : Shape<TileImage> {};

template <>
struct Shape<RegionSlice> {
  static constexpr std::string_view name = "RegionSlice";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(tile), ZEB_FIELD(tile_address), ZEB_FIELD(file_offset), ZEB_FIELD(size));
};

template <>
struct Shape<Binding> {
  static constexpr std::string_view name = "Binding";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(name), ZEB_FIELD(dtype), ZEB_FIELD(shape), ZEB_FIELD(slices));
};
template <>
struct Shape<BindingRef> : Shape<Binding> {};

template <>
struct Shape<HostPage> {
  static constexpr std::string_view name = "HostPage";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(index), ZEB_FIELD(size));
};

template <>
struct Shape<HostSlice> {
  static constexpr std::string_view name = "HostSlice";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(page), ZEB_FIELD(page_offset), ZEB_FIELD(file_offset), ZEB_FIELD(size));
};

template <>
struct Shape<HostCall> {
  static constexpr std::string_view name = "HostCall";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(name), ZEB_FIELD(command), ZEB_FIELD(phases), ZEB_FIELD(inputs), ZEB_FIELD(outputs),
                      ZEB_FIELD(invocations), ZEB_FIELD(input_batch_ends), ZEB_FIELD(output_batch_ends));
};
template <>
struct Shape<HostCallRef> : Shape<HostCall> {};

template <>
struct Shape<HostExchange> {
  static constexpr std::string_view name = "HostExchange";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(startup_mark), ZEB_FIELD(command_page), ZEB_FIELD(command_offset), ZEB_FIELD(pages),
                      ZEB_FIELD(attach_order), ZEB_FIELD(calls));
};
template <>
struct Shape<HostExchangeRef> : Shape<HostExchange> {};

template <>
struct Shape<EntryPoint> {
  static constexpr std::string_view name = "EntryPoint";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(name), ZEB_FIELD(command), ZEB_FIELD(external_syncs));
};
template <>
struct Shape<EntryPointRef> : Shape<EntryPoint> {};

template <>
struct Shape<DeviceConfigWrite> {
  static constexpr std::string_view name = "DeviceConfigWrite";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(offset), ZEB_FIELD(value));
};

template <>
struct Shape<ProfileMetadata> {
  static constexpr std::string_view name = "ProfileMetadata";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(name), ZEB_FIELD(value));
};
template <>
struct Shape<ProfileMetadataRef> : Shape<ProfileMetadata> {};

template <>
struct Shape<ProfileStep> {
  static constexpr std::string_view name = "ProfileStep";
  static constexpr auto fields =
      std::make_tuple(ZEB_FIELD(local_index), ZEB_FIELD(phase), ZEB_FIELD(epoch), ZEB_FIELD(operation), ZEB_FIELD(kind),
                      ZEB_FIELD(kernel), ZEB_FIELD(metadata));
};
template <>
struct Shape<ProfileStepRef> : Shape<ProfileStep> {};

template <>
struct Shape<TileProfilePlan> {
  static constexpr std::string_view name = "TileProfilePlan";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(physical_tile), ZEB_FIELD(steps));
};
template <>
struct Shape<TileProfilePlanRef> : Shape<TileProfilePlan> {};

template <>
struct Shape<Application> {
  static constexpr std::string_view name = "Application";
  static constexpr auto fields = std::make_tuple(
      ZEB_FIELD(compiler_version), ZEB_FIELD(tiles), ZEB_FIELD(inputs), ZEB_FIELD(outputs), ZEB_FIELD(weights),
      ZEB_FIELD(host_exchange), ZEB_FIELD(entry_points), ZEB_FIELD(device_config_writes), ZEB_FIELD(profile_tiles));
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
  static constexpr std::string_view name = "CycleSample";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(step), ZEB_FIELD(start_cycle), ZEB_FIELD(end_cycle));
};
template <>
struct Shape<CycleSampleRef> : Shape<CycleSample> {};

template <>
struct Shape<TileProfile> {
  static constexpr std::string_view name = "TileProfile";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(physical_tile), ZEB_FIELD(samples));
};
template <>
struct Shape<TileProfileRef> : Shape<TileProfile> {};

template <>
struct Shape<ProfileReport> {
  static constexpr std::string_view name = "ProfileReport";
  static constexpr auto fields = std::make_tuple(ZEB_FIELD(clock_hz), ZEB_FIELD(tiles));
};
template <>
struct Shape<ProfileReportView> {
  static constexpr std::string_view name = "ProfileReport";
  static constexpr auto fields = std::make_tuple(ZEB_PART(clock_hz), ZEB_PART(tiles));
};

#undef ZEB_FIELD
#undef ZEB_PART

// Calls visit(name, value) for each field of `record`, in order.
template <class Record, class Visit>
void for_each_field(Record& record, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.name, field.get(record)), ...); },
             Shape<std::remove_const_t<Record>>::fields);
}

}  // namespace zeb::package::fields
