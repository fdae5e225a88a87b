// Diagnostic text form of every record, ProfileStepKind and PackageError,
// through std::ostream and fmt alike. Strings are quoted with control bytes
// escaped, so a hostile name or error text cannot reach a terminal raw.
// fmt takes the string format specifications ("{:>40}"), as for the text.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

// fmt's formatter declarations only (its formatting code stays in
// text_form.cpp): the light header of newer versions, else core.h.
#if __has_include(<fmt/base.h>)
#include <fmt/base.h>
#else
#include <fmt/core.h>
#endif

#include <zeb/package/error.hpp>
#include <zeb/package/profile_report.hpp>
#include <zeb/package/records.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

std::ostream& operator<<(std::ostream& out, ProfileStepKind kind);
std::ostream& operator<<(std::ostream& out, const Segment& value);
std::ostream& operator<<(std::ostream& out, const TileImage& value);
std::ostream& operator<<(std::ostream& out, const RegionSlice& value);
std::ostream& operator<<(std::ostream& out, const Binding& value);
std::ostream& operator<<(std::ostream& out, const HostPage& value);
std::ostream& operator<<(std::ostream& out, const HostSlice& value);
std::ostream& operator<<(std::ostream& out, const HostCall& value);
std::ostream& operator<<(std::ostream& out, const HostExchange& value);
std::ostream& operator<<(std::ostream& out, const EntryPoint& value);
std::ostream& operator<<(std::ostream& out, const DeviceConfigWrite& value);
std::ostream& operator<<(std::ostream& out, const ProfileMetadata& value);
std::ostream& operator<<(std::ostream& out, const ProfileStep& value);
std::ostream& operator<<(std::ostream& out, const TileProfilePlan& value);
std::ostream& operator<<(std::ostream& out, const Application& value);
std::ostream& operator<<(std::ostream& out, const CycleSample& value);
std::ostream& operator<<(std::ostream& out, const TileProfile& value);
std::ostream& operator<<(std::ostream& out, const ProfileReport& value);
std::ostream& operator<<(std::ostream& out, const PackageError& value);

// Where two records first differ, for a failed equality whose text forms
// look alike (the text form shows only the head of long byte arrays): the
// path of the first differing field and both values there, shown in full
// ("tiles[0].segments[0].data[70]: 05 vs 06"); empty when they are equal.
#define ZEB_FIRST_DIFFERENCE(Record) [[nodiscard]] std::string first_difference(const Record& a, const Record& b);
ZEB_FIRST_DIFFERENCE(Segment)
ZEB_FIRST_DIFFERENCE(TileImage)
ZEB_FIRST_DIFFERENCE(Application)
ZEB_FIRST_DIFFERENCE(ProfileReport)
#undef ZEB_FIRST_DIFFERENCE

// The name of a step kind: "Exchange", "Compute", "Synchronization", "Idle".
[[nodiscard]] const char* name(ProfileStepKind kind);

namespace detail {
template <class T>
inline constexpr bool has_text_form =
    std::is_same_v<T, ProfileStepKind> || std::is_same_v<T, Segment> || std::is_same_v<T, TileImage> ||
    std::is_same_v<T, RegionSlice> || std::is_same_v<T, Binding> || std::is_same_v<T, HostPage> ||
    std::is_same_v<T, HostSlice> || std::is_same_v<T, HostCall> || std::is_same_v<T, HostExchange> ||
    std::is_same_v<T, EntryPoint> || std::is_same_v<T, DeviceConfigWrite> || std::is_same_v<T, ProfileMetadata> ||
    std::is_same_v<T, ProfileStep> || std::is_same_v<T, TileProfilePlan> || std::is_same_v<T, Application> ||
    std::is_same_v<T, CycleSample> || std::is_same_v<T, TileProfile> || std::is_same_v<T, ProfileReport> ||
    std::is_same_v<T, PackageError>;

// The text form, as operator<< writes it, for each type above (instantiated
// in text_form.cpp). A class's member, not a function template, whose
// symbol would start with its return type, out of src/exports.map's reach.
template <class T>
struct TextForm {
  [[nodiscard]] static std::string of(const T& value);
};

// `text` formatted with the string specifications `specs` parsed.
fmt::format_context::iterator format_text(std::string_view text, const fmt::formatter<std::string_view>& specs,
                                          fmt::format_context& context);
}  // namespace detail

}  // namespace zeb::package

// The text forms in fmt's format strings (in fmt's namespace, which the API
// reference leaves out).
// @cond
template <class T>
  requires zeb::package::detail::has_text_form<T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const T& value, fmt::format_context& context) const {
    return zeb::package::detail::format_text(zeb::package::detail::TextForm<T>::of(value), *this, context);
  }
};
// @endcond
#pragma GCC visibility pop
